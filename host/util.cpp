// MVHOST's small services: the console log, clock and sleep, program and data
// folders, string helpers and the socket wrappers. Portable; the OS calls sit
// behind host/platform.h.
#include "host/util.h"

#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "host/platform.h"

namespace mv {

namespace {

std::mutex log_mutex;
bool console_ready = false;  // guarded by log_mutex

// The platform takes counts as 32-bit values; larger requests go in pieces.
constexpr uint64_t SEND_PIECE = 1048576;
constexpr uint64_t RECV_PIECE = 1u << 30;

}  // namespace

void log_msg(const char* fmt, ...) {
    std::lock_guard<std::mutex> lock(log_mutex);
    char stamp[16] = "";
    std::tm tm{};
    if (os::local_time(std::time(nullptr), tm)) std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
    char text[2048];
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    if (n < 0) text[0] = '\0';
    if (!console_ready) {
        os::console_utf8();
        console_ready = true;
    }
    std::fprintf(stdout, "[%s] %s\n", stamp, text);
    std::fflush(stdout);
}

uint64_t now_ms() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<uint64_t>(ns.count()) / 1000000u;
}

void sleep_ms(int32_t ms) {
    if (ms <= 0) return;
    os::sleep(ms);
}

std::string parent_dir(const std::string& path) {
    size_t pos = path.find_last_of("\\/");
    if (pos == std::string::npos) return ".";
    return path.substr(0, pos);
}

std::string exe_dir() { return parent_dir(os::module_path()); }

bool file_exists(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

void make_dirs(const std::string& path) {
    std::string prefix;
    for (size_t i = 0; i <= path.size(); i++) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            // An empty prefix is a leading separator; "C:" is a drive, not a folder.
            if (!prefix.empty() && prefix.back() != ':') os::make_dir(prefix);
        }
        if (i < path.size()) prefix += path[i];
    }
}

std::string data_dir() {
    std::string base;
    if (!os::get_env("LOCALAPPDATA", base)) base = ".";
    std::string dir = base + os::dir_separator() + "Morvalix";
    make_dirs(dir);
    return dir;
}

std::string to_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string trim(const std::string& s) {
    const char* blanks = " \t\r\n";
    size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    size_t last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

bool net_init() { return os::net_start(); }

sock_t tcp_listen(int32_t port) {
    // Only the low 16 bits reach the socket; 0 lets the system pick a port.
    return os::listen_tcp(static_cast<uint16_t>(static_cast<uint32_t>(port) & 0xFFFFu), 16);
}

sock_t tcp_connect(const std::string& host, int32_t port, int32_t unused_timeout_ms) {
    (void)unused_timeout_ms;
    char port_text[16];
    std::snprintf(port_text, sizeof port_text, "%d", static_cast<int>(port));
    sock_t s = os::connect_tcp(host.c_str(), port_text);
    if (s != INVALID_SOCK) os::set_nodelay(s);
    return s;
}

bool send_all(sock_t s, const void* data, uint64_t len) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        uint64_t piece = len < SEND_PIECE ? len : SEND_PIECE;
        int32_t n = os::send_once(s, p, static_cast<int32_t>(piece));
        if (n <= 0) return false;
        p += n;
        len -= static_cast<uint64_t>(n);
    }
    return true;
}

bool recv_exact(sock_t s, void* buf, uint64_t len) {
    char* p = static_cast<char*>(buf);
    while (len > 0) {
        uint64_t want = len < RECV_PIECE ? len : RECV_PIECE;
        int32_t n = os::recv_once(s, p, static_cast<int32_t>(want));
        if (n <= 0) return false;
        p += n;
        len -= static_cast<uint64_t>(n);
    }
    return true;
}

bool recv_exact_until(sock_t s, void* buf, uint64_t len, uint64_t deadline_ms, bool* timed_out) {
    if (timed_out) *timed_out = false;
    char* p = static_cast<char*>(buf);
    while (len > 0) {
        const uint64_t now = now_ms();
        if (now >= deadline_ms) {
            if (timed_out) *timed_out = true;
            return false;
        }
        const uint64_t left = deadline_ms - now;
        const int32_t ready = os::wait_readable(s, static_cast<int32_t>(left < INT32_MAX ? left : INT32_MAX));
        if (ready < 0) return false;
        if (ready == 0) continue;  // the clock decides at the top of the loop
        uint64_t want = len < RECV_PIECE ? len : RECV_PIECE;
        int32_t n = os::recv_once(s, p, static_cast<int32_t>(want));
        if (n <= 0) return false;
        p += n;
        len -= static_cast<uint64_t>(n);
    }
    return true;
}

int32_t recv_some(sock_t s, void* buf, int32_t cap) {
    if (cap < 0) return -1;  // never let a negative size reach the platform as a huge one
    return os::recv_once(s, buf, cap);
}

sock_t tcp_accept(sock_t listener, char peer[64]) { return os::accept_tcp(listener, peer); }

void sock_close(sock_t s) { os::close_socket(s); }

void sock_shutdown(sock_t s) { os::shutdown_socket(s); }

void sock_set_nodelay(sock_t s) { os::set_nodelay(s); }

bool sock_set_keepalive(sock_t s, int32_t idle_s, int32_t interval_s, int32_t count) {
    if (idle_s <= 0 || interval_s <= 0 || count <= 0) return false;
    return os::set_keepalive(s, idle_s, interval_s, count);
}

namespace {

// Length of the valid UTF-8 sequence at p (at most n bytes there) and its
// code point; 0 when the bytes there are not valid UTF-8 (overlong forms,
// surrogates and values above U+10FFFF included).
size_t utf8_sequence(const unsigned char* p, size_t n, uint32_t& cp) {
    const unsigned char b = p[0];
    size_t len;
    uint32_t min;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        len = 2, cp = b & 0x1Fu, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3, cp = b & 0x0Fu, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4, cp = b & 0x07u, min = 0x10000;
    } else {
        return 0;
    }
    if (n < len) return 0;
    for (size_t i = 1; i < len; i++) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

std::string log_safe(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        uint32_t cp = 0;
        const size_t len = utf8_sequence(p + i, n - i, cp);
        if (len == 0) {
            out += '?';
            i++;
        } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
            out += '?';
            i += len;
        } else {
            out.append(text, i, len);
            i += len;
        }
    }
    return out;
}

}  // namespace mv
