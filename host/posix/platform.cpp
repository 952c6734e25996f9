// The OS services of host/platform.h on Linux. Sockets are close-on-exec so a
// started program inherits none, and sends never raise SIGPIPE.
#include "host/platform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <pthread.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <thread>

namespace mv {
namespace os {

namespace {

int fd_of(sock_t s) { return static_cast<int>(s); }
sock_t sock_of(int fd) { return fd < 0 ? INVALID_SOCK : static_cast<sock_t>(fd); }

}  // namespace

// A log line written after whoever reads standard output went away must fail
// quietly, as a failed write is ignored, instead of ending the process.
void process_init() { std::signal(SIGPIPE, SIG_IGN); }

void watch_stop_requests(void (*on_stop)()) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    std::thread([stop, on_stop] {
        int sig = 0;
        while (sigwait(&stop, &sig) != 0) {
        }
        on_stop();
    }).detach();
}

void console_utf8() {}

std::string module_path() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    return std::string(buf, static_cast<size_t>(n));
}

bool get_env(const char* name, std::string& value) {
    const char* v = std::getenv(name);
    if (!v) return false;
    value = v;
    return true;
}

void make_dir(const std::string& path) { (void)mkdir(path.c_str(), 0777); }

char dir_separator() { return '/'; }

bool local_time(std::time_t t, std::tm& out) { return localtime_r(&t, &out) != nullptr; }

void sleep(int32_t ms) {
    timespec want;
    want.tv_sec = ms / 1000;
    want.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    timespec left;
    while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
}

bool net_start() { return true; }

sock_t listen_tcp(uint16_t port, int backlog) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return INVALID_SOCK;
    // On POSIX this only allows rebinding over connections in TIME_WAIT; it
    // never lets a second listener share the port.
    int one = 1;
    (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, backlog) != 0) {
        ::close(fd);
        return INVALID_SOCK;
    }
    return sock_of(fd);
}

sock_t connect_tcp(const char* host, const char* port_text) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host, port_text, &hints, &list) != 0 || !list) {
        if (list) freeaddrinfo(list);
        return INVALID_SOCK;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        freeaddrinfo(list);
        return INVALID_SOCK;
    }
    int rc;
    do {
        rc = connect(fd, list->ai_addr, list->ai_addrlen);
    } while (rc != 0 && errno == EINTR);
    freeaddrinfo(list);
    if (rc != 0) {
        ::close(fd);
        return INVALID_SOCK;
    }
    return sock_of(fd);
}

sock_t accept_tcp(sock_t listener, char peer[64]) {
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    socklen_t len = sizeof addr;
    int fd = accept4(fd_of(listener), reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
    peer[0] = '\0';
    if (fd < 0) return INVALID_SOCK;
    if (!inet_ntop(AF_INET, &addr.sin_addr, peer, 64)) peer[0] = '\0';
    return sock_of(fd);
}

void close_socket(sock_t s) {
    if (s != INVALID_SOCK) ::close(fd_of(s));
}

void shutdown_socket(sock_t s) {
    if (s != INVALID_SOCK) (void)::shutdown(fd_of(s), SHUT_RDWR);
}

void set_nodelay(sock_t s) {
    int one = 1;
    (void)setsockopt(fd_of(s), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int32_t send_once(sock_t s, const void* data, int32_t len) {
    ssize_t n;
    do {
        n = send(fd_of(s), data, static_cast<size_t>(len), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return static_cast<int32_t>(n);
}

int32_t recv_once(sock_t s, void* buf, int32_t len) {
    ssize_t n;
    do {
        n = recv(fd_of(s), buf, static_cast<size_t>(len), 0);
    } while (n < 0 && errno == EINTR);
    return static_cast<int32_t>(n);
}

int32_t wait_readable(sock_t s, int32_t ms) {
    pollfd p;
    p.fd = fd_of(s);
    p.events = POLLIN;
    p.revents = 0;
    const int rc = poll(&p, 1, ms);
    if (rc < 0) return errno == EINTR ? 0 : -1;
    return rc > 0 ? 1 : 0;
}

bool set_keepalive(sock_t s, int32_t idle_s, int32_t interval_s, int32_t count) {
    const int fd = fd_of(s);
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0) return false;
    int idle = idle_s, interval = interval_s, probes = count;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    // Keep-alive only probes an idle connection; a streaming one always has
    // data in flight, which the retransmissions would otherwise keep trying
    // for a quarter of an hour.
    unsigned int user_ms = static_cast<unsigned int>(idle_s + interval_s * count) * 1000u;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_ms, sizeof user_ms);
    return true;
}

}  // namespace os
}  // namespace mv
