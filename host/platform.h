// The small set of OS services behind MVHOST's portable utilities: process
// set-up, console, program path, environment, folders, local time, sleeping
// and the socket calls. One implementation per platform with the same
// contracts (host/posix/platform.cpp, host/win/platform.cpp), chosen by CMake.
// Arguments are checked by the portable callers in host/util.cpp; these
// functions only translate to the platform.
#ifndef MV_HOST_PLATFORM_H
#define MV_HOST_PLATFORM_H

#include <cstdint>
#include <ctime>
#include <string>

#include "host/util.h"

namespace mv {
namespace os {

// Once at start of main: COM for multithreaded use, DPI awareness and a 1 ms
// timer on Windows; nothing elsewhere. Results are ignored.
void process_init();

// From now on a request to stop the program (POSIX: SIGINT and SIGTERM;
// Windows: Ctrl+C, Ctrl+Break and closing the console) runs on_stop on a
// thread of its own; on_stop ends the process. Call before any other thread
// is started: on POSIX the signals are blocked in every later thread and
// taken by one waiting thread.
void watch_stop_requests(void (*on_stop)());

// Switches console output to UTF-8 (a no-op where the console is UTF-8 already).
void console_utf8();

// Full file name of the running program in UTF-8; empty when unknown.
std::string module_path();

// The variable's value in value; false when it is not set.
bool get_env(const char* name, std::string& value);

// Creates one folder; every error (it exists, access refused) is ignored.
void make_dir(const std::string& path);

// The platform's own folder separator ('\\' on Windows, '/' elsewhere).
char dir_separator();

// Local calendar time of t; false when it cannot be converted.
bool local_time(std::time_t t, std::tm& out);

// Sleeps ms > 0 milliseconds in full, sleeping again after interruptions.
void sleep(int32_t ms);

// Starts the socket layer; true when it is ready.
bool net_start();

// IPv4 stream socket bound to 0.0.0.0:port and listening; INVALID_SOCK on
// failure, with nothing left open.
sock_t listen_tcp(uint16_t port, int backlog);

// IPv4 stream socket connected to the first IPv4 address that host and
// port_text resolve to; later addresses are not tried. INVALID_SOCK on failure.
sock_t connect_tcp(const char* host, const char* port_text);

// Accepts one connection; the peer's dotted IPv4 address goes into peer.
sock_t accept_tcp(sock_t listener, char peer[64]);

void close_socket(sock_t s);
// Shuts both directions down; the handle stays open.
void shutdown_socket(sock_t s);
void set_nodelay(sock_t s);

// One send or receive call without flags; the call's own result (negative on
// error). A send never raises a signal when the peer is gone.
int32_t send_once(sock_t s, const void* data, int32_t len);
int32_t recv_once(sock_t s, void* buf, int32_t len);

// Waits up to ms > 0 milliseconds for s to have bytes (or an end or error) to
// receive: 1 when it has, 0 when the time ran out, -1 on error.
int32_t wait_readable(sock_t s, int32_t ms);

// Turns TCP keep-alive on with idle_s seconds of silence before the first
// probe, interval_s seconds between probes and count probes; unacknowledged
// data is given up after the same total time. False when the system refused
// keep-alive itself; finer timings it does not offer are left at its own.
bool set_keepalive(sock_t s, int32_t idle_s, int32_t interval_s, int32_t count);

}  // namespace os
}  // namespace mv

#endif
