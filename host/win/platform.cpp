// The OS services of host/platform.h on 64-bit Windows: Winsock 2.2, the
// UTF-16 module path converted to UTF-8, COM in multithreaded mode, DPI
// awareness and a 1 ms system timer.
#include "host/platform.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <objbase.h>
#include <mmsystem.h>
#include <mstcpip.h>

#include <cstdlib>
#include <cstring>
#include <direct.h>

namespace mv {
namespace os {

namespace {

SOCKET handle_of(sock_t s) { return static_cast<SOCKET>(s); }

// IPPROTO_TCP option numbers that newer Windows versions document but
// mingw-w64's headers do not name yet.
constexpr int OPT_TCP_MAXRT = 5;       // seconds; Windows Vista and later
constexpr int OPT_TCP_KEEPCNT = 16;    // Windows 10 1703 and later
constexpr int OPT_TCP_KEEPINTVL = 17;  // Windows 10 1709 and later
sock_t sock_of(SOCKET h) { return h == INVALID_SOCKET ? INVALID_SOCK : static_cast<sock_t>(h); }

}  // namespace

void process_init() {
    // COM stays initialised for the life of the process; failures only show
    // up later in the sources that need it.
    (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Pictures of other programs are captured in real pixels, not scaled ones.
    (void)SetProcessDPIAware();
    // Frame pacing sleeps in steps of a few milliseconds; the default 15.6 ms
    // tick would make them much longer. Never reset.
    (void)timeBeginPeriod(1);
}

namespace {

void (*stop_handler)() = nullptr;

// Runs on a thread that the system starts for the event. Closing the
// console leaves about five seconds before Windows ends the process.
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    if (stop_handler) stop_handler();
    return TRUE;
}

}  // namespace

void watch_stop_requests(void (*on_stop)()) {
    stop_handler = on_stop;
    (void)SetConsoleCtrlHandler(on_console_event, TRUE);
}

void console_utf8() { (void)SetConsoleOutputCP(65001); }

std::string module_path() {
    wchar_t wide[260];
    DWORD n = GetModuleFileNameW(nullptr, wide, 260);
    if (n == 0 || n >= 260) return std::string();
    char utf8[780];
    int m = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), utf8, sizeof utf8 - 1, nullptr, nullptr);
    if (m <= 0) return std::string();
    return std::string(utf8, static_cast<size_t>(m));
}

bool get_env(const char* name, std::string& value) {
    const char* v = std::getenv(name);
    if (!v) return false;
    value = v;
    return true;
}

void make_dir(const std::string& path) { (void)_mkdir(path.c_str()); }

char dir_separator() { return '\\'; }

bool local_time(std::time_t t, std::tm& out) { return localtime_s(&out, &t) == 0; }

void sleep(int32_t ms) { Sleep(static_cast<DWORD>(ms)); }

bool net_start() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

sock_t listen_tcp(uint16_t port, int backlog) {
    SOCKET h = socket(AF_INET, SOCK_STREAM, 0);
    if (h == INVALID_SOCKET) return INVALID_SOCK;
    // SO_REUSEADDR on Windows would let another program bind the same port and
    // take over its connections; the exclusive option keeps the port ours.
    BOOL one = TRUE;
    (void)setsockopt(h, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    if (bind(h, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(h, backlog) != 0) {
        closesocket(h);
        return INVALID_SOCK;
    }
    return sock_of(h);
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
    SOCKET h = socket(AF_INET, SOCK_STREAM, 0);
    if (h == INVALID_SOCKET) {
        freeaddrinfo(list);
        return INVALID_SOCK;
    }
    int rc = connect(h, list->ai_addr, static_cast<int>(list->ai_addrlen));
    freeaddrinfo(list);
    if (rc != 0) {
        closesocket(h);
        return INVALID_SOCK;
    }
    return sock_of(h);
}

sock_t accept_tcp(sock_t listener, char peer[64]) {
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    int len = sizeof addr;
    SOCKET h = accept(handle_of(listener), reinterpret_cast<sockaddr*>(&addr), &len);
    peer[0] = '\0';
    if (h == INVALID_SOCKET) return INVALID_SOCK;
    if (!inet_ntop(AF_INET, &addr.sin_addr, peer, 64)) peer[0] = '\0';
    return sock_of(h);
}

void close_socket(sock_t s) {
    if (s != INVALID_SOCK) closesocket(handle_of(s));
}

void shutdown_socket(sock_t s) {
    if (s != INVALID_SOCK) (void)shutdown(handle_of(s), SD_BOTH);
}

void set_nodelay(sock_t s) {
    BOOL one = TRUE;
    (void)setsockopt(handle_of(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

int32_t send_once(sock_t s, const void* data, int32_t len) {
    return send(handle_of(s), static_cast<const char*>(data), len, 0);
}

int32_t recv_once(sock_t s, void* buf, int32_t len) {
    return recv(handle_of(s), static_cast<char*>(buf), len, 0);
}

int32_t wait_readable(sock_t s, int32_t ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(handle_of(s), &set);
    timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    const int rc = select(0, &set, nullptr, nullptr, &tv);
    if (rc == SOCKET_ERROR) return -1;
    return rc > 0 ? 1 : 0;
}

bool set_keepalive(sock_t s, int32_t idle_s, int32_t interval_s, int32_t count) {
    const SOCKET h = handle_of(s);
    // SIO_KEEPALIVE_VALS works on every Windows version and takes
    // milliseconds, but the probe count stays the system's own (10 from
    // Vista on); Windows 10 1703 and later let TCP_KEEPCNT lower it.
    tcp_keepalive vals;
    vals.onoff = 1;
    vals.keepalivetime = static_cast<ULONG>(idle_s) * 1000u;
    vals.keepaliveinterval = static_cast<ULONG>(interval_s) * 1000u;
    DWORD returned = 0;
    if (WSAIoctl(h, SIO_KEEPALIVE_VALS, &vals, sizeof vals, nullptr, 0, &returned, nullptr, nullptr) != 0) {
        BOOL one = TRUE;
        if (setsockopt(h, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&one), sizeof one) != 0)
            return false;
    }
    DWORD probes = static_cast<DWORD>(count);
    (void)setsockopt(h, IPPROTO_TCP, OPT_TCP_KEEPCNT, reinterpret_cast<const char*>(&probes), sizeof probes);
    DWORD interval = static_cast<DWORD>(interval_s);
    (void)setsockopt(h, IPPROTO_TCP, OPT_TCP_KEEPINTVL, reinterpret_cast<const char*>(&interval), sizeof interval);
    // Keep-alive only probes an idle connection; data in flight to a vanished
    // client is retransmitted until TCP_MAXRT runs out.
    DWORD max_rt = static_cast<DWORD>(idle_s + interval_s * count);
    (void)setsockopt(h, IPPROTO_TCP, OPT_TCP_MAXRT, reinterpret_cast<const char*>(&max_rt), sizeof max_rt);
    return true;
}

}  // namespace os
}  // namespace mv
