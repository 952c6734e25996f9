// Waiting for a socket to become readable, with a time limit. The DevTools
// reader waits in short slices so that a shutdown from another thread ends
// it on every platform: some socket layers (Wine's, for one) do not wake a
// receive that is already blocked when the socket is shut down.
#ifndef MV_HOST_WEB_SOCKET_WAIT_H
#define MV_HOST_WEB_SOCKET_WAIT_H

#include <cstdint>

#include "host/util.h"

namespace mv {

// True when a receive on s would not block (data, end of stream, a shutdown
// from either side, or an error); false when timeout_ms passed without that.
bool socket_readable(sock_t s, int32_t timeout_ms);

}  // namespace mv

#endif
