// The tests' protocol client and mvhost runner (see proto_client.h). The
// few socket and process calls that host/util.h does not offer are made here
// directly; starting a program is only available on POSIX, where the
// integration tests run.
#include "proto_client.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>

#include <zlib.h>

#include "client/tile_decoder.h"
#include "proto/protocol.h"
#include "temp_dir.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
// The parent's environment, copied into the child's in start_raw.
extern char** environ;
#endif

namespace mvtest {

namespace {

using Clock = std::chrono::steady_clock;

// A passed deadline gives 0, which makes the next wait a single check without blocking.
int ms_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

#ifdef _WIN32
using raw_sock = SOCKET;
const raw_sock RAW_INVALID = INVALID_SOCKET;
void raw_close(raw_sock s) { closesocket(s); }
#else
using raw_sock = int;
const raw_sock RAW_INVALID = -1;
void raw_close(raw_sock s) { ::close(s); }
#endif


// Waits until the socket is readable; false on time-out or error.
bool wait_readable(sock_t s, int timeout_ms) {
    // select returns 0 on time-out and -1 on error, so both give false; e.g. 1500 ms becomes
    // tv_sec 1 and tv_usec 500000.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(static_cast<raw_sock>(s), &set);
    timeval tv;
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = (timeout_ms % 1000) * 1000;
    return select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &tv) > 0;
}

}  // namespace

// Filled in a buffer of at least 80 bytes so every fixed offset is writable, then cut or
// zero-extended to h.size; e.g. h.size 10 keeps only the first 10 bytes. Magic is at most 4 bytes
// and name and key at most TEXT_FIELD each, with zeros after them.
std::vector<uint8_t> hello_payload(const Hello& h) {
    std::vector<uint8_t> p(std::max<uint32_t>(h.size, 80), 0);
    std::memcpy(p.data(), h.magic.data(), std::min<size_t>(h.magic.size(), 4));
    p[proto::HELLO_OFF_VERSION] = 1;
    proto::put_u16(&p[proto::HELLO_OFF_WIDTH], h.width);
    proto::put_u16(&p[proto::HELLO_OFF_HEIGHT], h.height);
    p[proto::HELLO_OFF_FPS] = h.fps;
    proto::put_u32(&p[proto::HELLO_OFF_RATE], h.rate);
    p[proto::HELLO_OFF_CHANNELS] = h.channels;
    std::memcpy(&p[proto::HELLO_OFF_NAME], h.name.data(), std::min<size_t>(h.name.size(), proto::TEXT_FIELD));
    std::memcpy(&p[proto::HELLO_OFF_KEY], h.key.data(), std::min<size_t>(h.key.size(), proto::TEXT_FIELD));
    p.resize(h.size);
    return p;
}

// name_field keeps all TEXT_FIELD raw bytes including the padding, while name holds only the
// text_field_len prefix.
bool parse_config(const Msg& m, Config& out) {
    if (m.type != proto::SRV_CONFIG || m.payload.size() < static_cast<size_t>(proto::CONFIG_SIZE)) return false;
    const uint8_t* p = m.payload.data();
    out.byte0 = p[0];
    out.byte1 = p[1];
    out.width = proto::get_u16(p + proto::CONFIG_OFF_WIDTH);
    out.height = proto::get_u16(p + proto::CONFIG_OFF_HEIGHT);
    out.fps = p[proto::CONFIG_OFF_FPS];
    out.rate = proto::get_u32(p + proto::CONFIG_OFF_RATE);
    out.channels = p[proto::CONFIG_OFF_CHANNELS];
    out.bits = p[proto::CONFIG_OFF_BITS];
    out.name_field.assign(p + proto::CONFIG_OFF_NAME, p + proto::CONFIG_OFF_NAME + proto::TEXT_FIELD);
    out.name.assign(reinterpret_cast<const char*>(p + proto::CONFIG_OFF_NAME),
                    static_cast<size_t>(proto::text_field_len(p + proto::CONFIG_OFF_NAME, proto::TEXT_FIELD)));
    return true;
}

// *count gets the announced entry count even when fewer entries fit. Each entry is u16 id, kind
// byte, name length byte, then the name. The first entry that does not fit ends the loop and the
// result is still true; e.g. 3 announced with room for 2 gives two entries and *count 3.
bool parse_app_list(const Msg& m, std::vector<AppEntry>& out, int* count) {
    out.clear();
    if (m.type != proto::SRV_APPLIST || m.payload.size() < 2) return false;
    const uint8_t* p = m.payload.data();
    const size_t n = m.payload.size();
    if (count) *count = proto::get_u16(p);
    size_t at = 2;
    for (int i = 0; i < proto::get_u16(p); i++) {
        // at + 4 is tested first, so p[at + 3] is only read when it lies inside the payload.
        if (at + 4 > n || at + 4 + p[at + 3] > n) break;
        AppEntry e;
        e.id = proto::get_u16(p + at);
        e.kind = p[at + 2];
        e.name.assign(reinterpret_cast<const char*>(p + at + 4), p[at + 3]);
        at += 4 + p[at + 3];
        out.push_back(e);
    }
    return true;
}

bool parse_state(const Msg& m, State& out) {
    if (m.type != proto::SRV_STATE || m.payload.size() < static_cast<size_t>(proto::STATE_SIZE)) return false;
    out.mode = m.payload[0];
    out.pointer = m.payload[1];
    out.kind = m.payload[2];
    return true;
}

bool parse_text(const Msg& m, Text& out) {
    if (m.type != proto::SRV_TEXT || m.payload.empty()) return false;
    out.kind = m.payload[0];
    // The text is everything after the kind byte and may be empty.
    out.text.assign(m.payload.begin() + 1, m.payload.end());
    return true;
}

bool parse_frame(const Msg& m, FrameHeader& out) {
    if (m.type != proto::SRV_FRAME || m.payload.size() < static_cast<size_t>(proto::FRAME_HEADER_SIZE)) return false;
    const uint8_t* p = m.payload.data();
    out.id = proto::get_u32(p + proto::FRAME_OFF_ID);
    out.width = proto::get_u16(p + proto::FRAME_OFF_WIDTH);
    out.height = proto::get_u16(p + proto::FRAME_OFF_HEIGHT);
    out.full = p[proto::FRAME_OFF_FULL];
    out.raw_len = proto::get_u32(p + proto::FRAME_OFF_RAWLEN);
    return true;
}

// The output buffer is sized from the announced raw_len. Success needs Z_OK and exactly raw_len
// bytes out, so a shorter stream also fails.
bool inflate_frame(const Msg& m, std::vector<uint8_t>& tiles) {
    FrameHeader h;
    if (!parse_frame(m, h)) return false;
    tiles.assign(h.raw_len, 0);
    uLongf out_len = h.raw_len;
    // Cannot wrap: parse_frame already ensured the payload holds the whole header.
    const size_t z = m.payload.size() - proto::FRAME_HEADER_SIZE;
    if (uncompress(tiles.data(), &out_len, m.payload.data() + proto::FRAME_HEADER_SIZE, static_cast<uLong>(z)) != Z_OK)
        return false;
    return out_len == h.raw_len;
}

bool decode_frame(const Msg& m, std::vector<uint16_t>& pixels) {
    FrameHeader h;
    std::vector<uint8_t> tiles;
    if (!parse_frame(m, h) || !inflate_frame(m, tiles)) return false;
    const size_t n = static_cast<size_t>(h.width) * h.height;
    // A buffer already of width*height pixels is kept as it is rather than cleared; decode_tiles
    // returning 0 counts as success, with the stride equal to the width.
    if (pixels.size() != n) pixels.assign(n, 0);
    return decode_tiles(tiles.data(), static_cast<int32_t>(tiles.size()), pixels.data(), h.width, h.height,
                        h.width) == 0;
}

// Port 0 lets the system choose a free port, and getsockname reads back the one chosen. On any
// failure the socket is closed and port is left untouched.
sock_t listen_loopback(int& port, int backlog) {
    mv::net_init();
    raw_sock s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == RAW_INVALID) return mv::INVALID_SOCK;
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, backlog) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        raw_close(s);
        return mv::INVALID_SOCK;
    }
    port = ntohs(addr.sin_port);
    return static_cast<sock_t>(s);
}

// Exactly one connection is accepted and the listener is closed right after. On failure both sides
// end up INVALID_SOCK; on success only the host side gets nodelay.
bool loopback_pair(sock_t& host_side, sock_t& client_side) {
    int port = 0;
    const sock_t listener = listen_loopback(port);
    if (listener == mv::INVALID_SOCK) return false;
    client_side = mv::tcp_connect("127.0.0.1", port, 0);
    char peer[64];
    host_side = client_side == mv::INVALID_SOCK ? mv::INVALID_SOCK : mv::tcp_accept(listener, peer);
    mv::sock_close(listener);
    if (host_side == mv::INVALID_SOCK) {
        if (client_side != mv::INVALID_SOCK) mv::sock_close(client_side);
        client_side = mv::INVALID_SOCK;
        return false;
    }
    mv::sock_set_nodelay(host_side);
    return true;
}

// The port is only free when its socket is closed, so another process may take it before it is
// used; HostProcess::start retries on a listen failure for that reason.
int free_port() {
    int port = 0;
    const sock_t s = listen_loopback(port);
    if (s == mv::INVALID_SOCK) return 0;
    mv::sock_close(s);
    return port;
}

// ---- ProtoClient ----

ProtoClient::~ProtoClient() { close(); }

// Resetting closed_ and buf_ keeps leftover bytes and the closed state of an earlier connection
// out of the new one.
bool ProtoClient::connect(int port, const std::string& host) {
    close();
    mv::net_init();
    sock_ = mv::tcp_connect(host, port, 0);
    closed_ = false;
    buf_.clear();
    return sock_ != mv::INVALID_SOCK;
}

// closed_ is not touched here; connect resets it.
void ProtoClient::close() {
    if (sock_ != mv::INVALID_SOCK) mv::sock_close(sock_);
    sock_ = mv::INVALID_SOCK;
}

bool ProtoClient::send_raw(const void* data, size_t len) {
    return is_open() && mv::send_all(sock_, data, len);
}

// Framing: a HEADER_SIZE header carrying the payload length and type (read finds the u32 length at
// offset 0 and the type at byte 4), then the payload.
bool ProtoClient::send(uint8_t type, const void* payload, size_t len) {
    std::vector<uint8_t> bytes(proto::HEADER_SIZE + len);
    proto::put_header(bytes.data(), static_cast<uint32_t>(len), type);
    if (len) std::memcpy(bytes.data() + proto::HEADER_SIZE, payload, len);
    return send_raw(bytes.data(), bytes.size());
}

bool ProtoClient::send(uint8_t type, const std::vector<uint8_t>& payload) {
    return send(type, payload.data(), payload.size());
}

bool ProtoClient::send_hello(const Hello& h) { return send(proto::CL_HELLO, hello_payload(h)); }

bool ProtoClient::send_launch(uint16_t id) {
    uint8_t p[2];
    proto::put_u16(p, id);
    return send(proto::CL_LAUNCH, p, sizeof p);
}

bool ProtoClient::send_menu() { return send(proto::CL_MENU, nullptr, 0); }

bool ProtoClient::send_ping(uint32_t tick) {
    uint8_t p[4];
    proto::put_u32(p, tick);
    return send(proto::CL_PING, p, sizeof p);
}

bool ProtoClient::send_ack(uint32_t frame_id) {
    uint8_t p[4];
    proto::put_u32(p, frame_id);
    return send(proto::CL_FRAME_ACK, p, sizeof p);
}

bool ProtoClient::send_key(uint8_t vk, uint16_t scan, bool down) {
    // Layout: vk, the scan code in bytes 1 and 2, and the down flag in byte 3.
    uint8_t p[4] = {vk, 0, 0, static_cast<uint8_t>(down ? 1 : 0)};
    proto::put_u16(p + 1, scan);
    return send(proto::CL_KEY, p, sizeof p);
}

bool ProtoClient::send_char(uint16_t code_point) {
    uint8_t p[2];
    proto::put_u16(p, code_point);
    return send(proto::CL_CHAR, p, sizeof p);
}

bool ProtoClient::send_mouse_rel(int16_t dx, int16_t dy) {
    uint8_t p[4];
    // Signed values go out as two's complement u16, e.g. -1 becomes 0xFFFF; send_wheel and
    // send_joystick do the same.
    proto::put_u16(p, static_cast<uint16_t>(dx));
    proto::put_u16(p + 2, static_cast<uint16_t>(dy));
    return send(proto::CL_MOUSE_REL, p, sizeof p);
}

bool ProtoClient::send_mouse_abs(uint16_t x, uint16_t y) {
    uint8_t p[4];
    proto::put_u16(p, x);
    proto::put_u16(p + 2, y);
    return send(proto::CL_MOUSE_ABS, p, sizeof p);
}

bool ProtoClient::send_button(uint8_t button, bool down) {
    uint8_t p[2] = {button, static_cast<uint8_t>(down ? 1 : 0)};
    return send(proto::CL_BUTTON, p, sizeof p);
}

bool ProtoClient::send_wheel(int16_t delta) {
    uint8_t p[2];
    proto::put_u16(p, static_cast<uint16_t>(delta));
    return send(proto::CL_WHEEL, p, sizeof p);
}

bool ProtoClient::send_joystick(const int16_t axes[6], uint32_t buttons, uint16_t hat) {
    // 18 bytes: six axes in bytes 0 to 11, buttons at 12, hat at 16.
    uint8_t p[18];
    for (int i = 0; i < 6; i++) proto::put_u16(p + 2 * i, static_cast<uint16_t>(axes[i]));
    proto::put_u32(p + 12, buttons);
    proto::put_u16(p + 16, hat);
    return send(proto::CL_JOYSTICK, p, sizeof p);
}

bool ProtoClient::send_address(uint8_t command, const std::string& text) {
    // One command byte, then the text with no terminator.
    std::vector<uint8_t> p(1 + text.size());
    p[0] = command;
    std::memcpy(p.data() + 1, text.data(), text.size());
    return send(proto::CL_ADDRESS, p);
}

bool ProtoClient::send_text(const std::string& text) {
    return send(proto::CL_TEXT, text.data(), text.size());
}

// A time-out returns false and leaves closed_ as it is; only a recv result of 0 or less marks the
// connection closed.
bool ProtoClient::fill(int timeout_ms) {
    if (!is_open() || closed_) return false;
    if (!wait_readable(sock_, timeout_ms)) return false;
    uint8_t tmp[65536];
    const int32_t n = mv::recv_some(sock_, tmp, sizeof tmp);
    if (n <= 0) {
        closed_ = true;
        return false;
    }
    buf_.insert(buf_.end(), tmp, tmp + n);
    return true;
}

// The deadline is shared by every fill, so the whole read keeps to timeout_ms. A length above
// CLIENT_MAX_PAYLOAD is refused from the header alone, before the payload arrives, by marking the
// connection closed. Only the one message is erased from buf_, so bytes of the next one stay
// buffered.
bool ProtoClient::read(Msg& m, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (buf_.size() >= static_cast<size_t>(proto::HEADER_SIZE)) {
            const uint32_t len = proto::get_u32(buf_.data());
            if (len > proto::CLIENT_MAX_PAYLOAD) {
                closed_ = true;
                return false;
            }
            if (buf_.size() >= proto::HEADER_SIZE + static_cast<size_t>(len)) {
                m.type = buf_[4];
                m.payload.assign(buf_.begin() + proto::HEADER_SIZE, buf_.begin() + proto::HEADER_SIZE + len);
                buf_.erase(buf_.begin(), buf_.begin() + proto::HEADER_SIZE + len);
                return true;
            }
        }
        if (!fill(ms_left(deadline))) return false;
    }
}

// Messages of other types are read and dropped until the wanted one arrives.
bool ProtoClient::wait_for(uint8_t type, Msg& m, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (read(m, ms_left(deadline)))
        if (m.type == type) return true;
    return false;
}

// A read that fails because the connection closed ends the loop with true; a time-out while it is
// still open returns false.
bool ProtoClient::wait_closed(int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    Msg m;
    while (!closed_) {
        if (!read(m, ms_left(deadline)) && !closed_) return false;
    }
    return true;
}

// The expected order is config, app list, then a state of mode 0, pointer 1 and kind 0, each read
// with the default time-out. The outputs are written only when all three checks pass.
bool ProtoClient::handshake(const Hello& h, Config* config, std::vector<AppEntry>* apps) {
    Msg m;
    Config c;
    std::vector<AppEntry> list;
    State st;
    if (!send_hello(h) || !read(m) || !parse_config(m, c)) return false;
    if (!read(m) || !parse_app_list(m, list)) return false;
    if (!read(m) || !parse_state(m, st) || st.mode != 0 || st.pointer != 1 || st.kind != 0) return false;
    if (config) *config = c;
    if (apps) *apps = list;
    return true;
}

// ---- HostProcess ----

HostProcess::~HostProcess() { stop(); }

std::string HostProcess::output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
}

namespace {

int count_in(const std::string& text, const std::string& needle) {
    int n = 0;
    // Counts occurrences that do not overlap: "aa" in "aaaa" counts 2.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) n++;
    return n;
}

}  // namespace

int HostProcess::count_output(const std::string& needle) {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_in(out_, needle);
}

bool HostProcess::wait_output(const std::string& needle, int timeout_ms, int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked again on each notify from the reader; count lets a test wait for
    // the n-th occurrence.
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return count_in(out_, needle) >= count; });
}

#ifdef _WIN32

// On Windows every call fails or does nothing, so no program can be started there.
bool HostProcess::make_dir() { return false; }
bool HostProcess::start_raw(const std::string&, const std::vector<std::string>&, const std::vector<std::string>&) {
    return false;  // the integration tests run only in the native tree
}
bool HostProcess::start(const std::string&, const std::string&, const std::vector<std::string>&, int) { return false; }
void HostProcess::stop() {}
bool HostProcess::wait_exit(int, int*) { return false; }
bool HostProcess::running() { return false; }
void HostProcess::reader(int) {}

#else

bool HostProcess::make_dir() {
    std::string tmpl = mvtest::temp_root() + "/mvtest-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so tmpl becomes the name of the created directory.
    if (!mkdtemp(&tmpl[0])) return false;
    dir_ = tmpl;
    return true;
}

void HostProcess::reader(int fd) {
    char chunk[4096];
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_reader_) break;
        }
        pollfd p{fd, POLLIN, 0};
        // The 100 ms poll bounds how long stop_reader_ goes unseen while the child is silent.
        const int r = poll(&p, 1, 100);
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 means every writer has closed the pipe, which ends the reader.
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(mutex_);
        out_.append(chunk, static_cast<size_t>(n));
        cv_.notify_all();
    }
    ::close(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    reader_done_ = true;
    cv_.notify_all();
}

bool HostProcess::start_raw(const std::string& exe, const std::vector<std::string>& args,
                            const std::vector<std::string>& env) {
    // Refused while a child is still recorded. For the environment, each parent entry whose name
    // matches an entry in env is dropped and env is appended, so env {"HOME=/x"} replaces the
    // parent's HOME.
    if (pid_ > 0) return false;
    if (dir_.empty() && !make_dir()) return false;

    // Everything the child needs is built before fork: only exec-safe calls after it.
    std::vector<std::string> argv_text{exe};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; e++) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& add : env)
            if (add.substr(0, add.find('=')) == name) replaced = true;
        if (!replaced) env_text.push_back(entry);
    }
    env_text.insert(env_text.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int fds[2];
    // Both ends are close-on-exec, so they vanish at exec; the dup2 copy on fd 1 does not have the
    // flag, so it survives as the child's stdout.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0) {
        // Exit 126 means the chdir failed and 127 means the exec failed, which a caller can tell
        // apart through wait_exit's code.
        if (chdir(dir_.c_str()) != 0) _exit(126);
        // Only stdout goes into the pipe; stderr is inherited.
        dup2(fds[1], 1);
        execve(exe.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    ::close(fds[1]);
    pid_ = pid;
    {
        // Reset before the reader thread starts, so output() and the waits see only this run.
        std::lock_guard<std::mutex> lock(mutex_);
        out_.clear();
        exited_ = false;
        exit_code_ = -1;
        stop_reader_ = false;
        reader_done_ = false;
    }
    reader_ = std::thread(&HostProcess::reader, this, fds[0]);
    return true;
}

bool HostProcess::start(const std::string& exe, const std::string& ini_text, const std::vector<std::string>& env,
                        int timeout_ms) {
    // Up to three tries. Each stop() ends the earlier run and deletes its directory, then a fresh
    // directory, ini file and free port are used with "-c ini -p port". A try succeeds on "Lyssnar
    // på TCP"; output without "Kan inte lyssna" means the failure was not a port clash.
    for (int attempt = 0; attempt < 3; attempt++) {
        stop();
        if (!make_dir()) return false;
        {
            std::ofstream ini(ini_path(), std::ios::binary);
            ini << ini_text;
            if (!ini) return false;
        }
        port_ = free_port();
        if (port_ == 0) return false;
        if (!start_raw(exe, {"-c", ini_path(), "-p", std::to_string(port_)}, env)) return false;
        if (wait_output("Lyssnar på TCP", timeout_ms)) return true;
        if (count_output("Kan inte lyssna") == 0) return false;  // not a port clash: give up
    }
    return false;
}

// waitpid with WNOHANG reaps the child once; after that exited_ keeps the answer, and exit_code_
// is the exit status, or -1 when a signal ended the child.
bool HostProcess::running() {
    if (pid_ <= 0) return false;
    if (exited_) return false;
    int status = 0;
    const pid_t r = waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
    if (r == static_cast<pid_t>(pid_)) {
        exited_ = true;
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    return true;
}

bool HostProcess::wait_exit(int timeout_ms, int* code) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // Polls every 10 ms until the child is reaped or the deadline passes.
    while (running()) {
        if (ms_left(deadline) == 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid_ <= 0) return false;
    if (code) *code = exit_code_;
    // The program's last lines may still be in the pipe: let the reader take
    // them (it ends at the pipe's end, unless a child of the program holds it).
    std::unique_lock<std::mutex> lock(mutex_);
    // The reader gets what is left of the deadline plus 2 s; true is returned even if it is still
    // not done.
    cv_.wait_for(lock, std::chrono::milliseconds(ms_left(deadline) + 2000), [&] { return reader_done_; });
    return true;
}

// SIGKILL followed by a blocking waitpid reaps the child, and pid_ -1 makes later calls skip this
// part. The reader is stopped through the flag within about one poll interval, and the temporary
// directory is removed with errors ignored through ec.
void HostProcess::stop() {
    if (pid_ > 0) {
        if (running()) {
            kill(static_cast<pid_t>(pid_), SIGKILL);
            int status = 0;
            waitpid(static_cast<pid_t>(pid_), &status, 0);
            exited_ = true;
        }
        pid_ = -1;
    }
    if (reader_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_reader_ = true;
        }
        reader_.join();
    }
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        dir_.clear();
    }
}

#endif

}  // namespace mvtest
