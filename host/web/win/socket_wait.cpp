// socket_readable on Windows, with select. A socket shut down by another
// thread does not always turn readable here (Wine's select and poll never
// report it), so a wait that times out also probes the socket with a send of
// zero bytes: that sends nothing on a healthy connection and fails at once
// once the socket is shut down, and the receive that follows then fails too.
#include "host/web/socket_wait.h"

#include <winsock2.h>

namespace mv {

bool socket_readable(sock_t s, int32_t timeout_ms) {
    const SOCKET h = static_cast<SOCKET>(s);
    fd_set set;
    FD_ZERO(&set);
    FD_SET(h, &set);
    timeval tv;
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = (timeout_ms % 1000) * 1000;
    const int r = select(0, &set, nullptr, nullptr, &tv);
    if (r != 0) return true;  // readable, or an error that the receive will report
    char none = 0;
    return send(h, &none, 0, 0) == SOCKET_ERROR;
}

}  // namespace mv
