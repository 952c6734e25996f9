// socket_readable on POSIX, with poll.
#include "host/web/socket_wait.h"

#include <poll.h>

#include <cerrno>

namespace mv {

bool socket_readable(sock_t s, int32_t timeout_ms) {
    pollfd p;
    p.fd = static_cast<int>(s);
    p.events = POLLIN;
    p.revents = 0;
    const int r = poll(&p, 1, timeout_ms);
    if (r < 0) return errno != EINTR;  // a real error: let the receive report it
    return r > 0;
}

}  // namespace mv
