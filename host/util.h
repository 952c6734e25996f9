// MVHOST's small services: the time-stamped console log, a monotonic clock
// and sleep, program and data folders, string helpers and thin socket wrappers.
// Portable declarations; the OS side lives in host/posix/ and host/win/.
#ifndef MV_HOST_UTIL_H
#define MV_HOST_UTIL_H

#include <cstdint>
#include <string>

namespace mv {

// A socket handle; the all-ones value means "no socket" and is what the
// socket functions return on failure.
using sock_t = uint64_t;
constexpr sock_t INVALID_SOCK = ~static_cast<sock_t>(0);

// One line "[HH:MM:SS] text\n" on standard output under one lock, flushed.
// The text is cut to 2047 bytes. Safe from any thread.
void log_msg(const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Text from outside (a client's name, an ini value) made fit for a log line:
// control characters (below 0x20, 0x7F and the C1 range U+0080 to U+009F)
// and every byte that is not part of valid UTF-8 become '?', so the text can
// neither break nor forge lines nor steer a terminal.
std::string log_safe(const std::string& text);

uint64_t now_ms();          // monotonic milliseconds, arbitrary origin
void sleep_ms(int32_t ms);  // 0 or less returns at once

std::string exe_dir();      // folder of the running program, no trailing separator
// Everything before the last '/' or '\' of path; "." when it has neither.
std::string parent_dir(const std::string& path);
bool file_exists(const std::string& path);
void make_dirs(const std::string& path);
std::string data_dir();     // LOCALAPPDATA (or ".") + "\Morvalix", created on every call

std::string to_lower(std::string s);     // ASCII letters only
std::string trim(const std::string& s);  // strips " \t\r\n" at both ends

bool net_init();
sock_t tcp_listen(int32_t port);
// The third argument is accepted for its callers and not read.
sock_t tcp_connect(const std::string& host, int32_t port, int32_t unused_timeout_ms);
bool send_all(sock_t s, const void* data, uint64_t len);
bool recv_exact(sock_t s, void* buf, uint64_t len);
// As recv_exact, but gives up when the monotonic clock (now_ms) reaches
// deadline_ms before every byte arrived; *timed_out tells that case apart.
bool recv_exact_until(sock_t s, void* buf, uint64_t len, uint64_t deadline_ms, bool* timed_out);
int32_t recv_some(sock_t s, void* buf, int32_t cap);

// Accept loop helpers (the platform side of the accept loop).
// Accepts one IPv4 connection; writes the peer's dotted address (at most 63
// characters, terminated) into peer. Returns INVALID_SOCK on failure.
sock_t tcp_accept(sock_t listener, char peer[64]);
void sock_close(sock_t s);
// Ends both directions without releasing the handle: a send or receive
// blocked on another thread fails at once.
void sock_shutdown(sock_t s);
void sock_set_nodelay(sock_t s);
// TCP keep-alive with the given timings (see os::set_keepalive); false when
// the system refused it.
bool sock_set_keepalive(sock_t s, int32_t idle_s, int32_t interval_s, int32_t count);

}  // namespace mv

#endif
