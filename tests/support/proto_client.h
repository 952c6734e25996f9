// A small client of the wire protocol for tests, and a runner for the real
// mvhost program: tests talk to the host exactly as MORVALIX would.
//
// ProtoClient: connect to a port on 127.0.0.1, send any message (raw bytes
// or the helpers below), read the next host message with a time limit, wait
// for a message of one type, and notice when the host closes.
// HostProcess: starts mvhost with a temporary ini file on a free port, keeps
// its standard output and lets a test wait for log lines.
// The parse_* helpers read the host's records; frames are inflated and
// drawn with the client's own tile decoder.
#ifndef MV_TESTS_SUPPORT_PROTO_CLIENT_H
#define MV_TESTS_SUPPORT_PROTO_CLIENT_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/util.h"

namespace mvtest {

using mv::sock_t;

// One framed message.
struct Msg {
    uint8_t type = 0;
    std::vector<uint8_t> payload;
};

// The fields of CL_HELLO. size is the payload length sent (80 as MORVALIX
// sends it; 48 leaves the key out; other sizes are padded with zeros).
struct Hello {
    std::string magic = "UB15";
    uint16_t width = 640;
    uint16_t height = 480;
    uint8_t fps = 30;
    uint32_t rate = 22050;
    uint8_t channels = 2;
    std::string name = "testklient";
    std::string key;
    uint32_t size = 80;
};
std::vector<uint8_t> hello_payload(const Hello& h);

// Host records, parsed.
struct Config {
    int width = 0, height = 0, fps = 0;
    uint32_t rate = 0;
    int channels = 0;
    uint8_t byte0 = 0, byte1 = 0, bits = 0;
    std::vector<uint8_t> name_field;  // the whole 32-byte field
    std::string name;                 // up to the first zero byte
};
bool parse_config(const Msg& m, Config& out);

struct AppEntry {
    uint16_t id = 0;
    uint8_t kind = 0;
    std::string name;
};
// Entries up to the first one that does not fit; count is the declared count.
bool parse_app_list(const Msg& m, std::vector<AppEntry>& out, int* count = nullptr);

struct State {
    int mode = -1, pointer = -1, kind = -1;
};
bool parse_state(const Msg& m, State& out);

struct Text {
    int kind = -1;
    std::string text;
};
bool parse_text(const Msg& m, Text& out);

struct FrameHeader {
    uint32_t id = 0;
    uint16_t width = 0, height = 0;
    uint8_t full = 0;
    uint32_t raw_len = 0;
};
bool parse_frame(const Msg& m, FrameHeader& out);
// Inflates the tile stream of an SRV_FRAME; false when zlib fails or the
// length differs from the header's.
bool inflate_frame(const Msg& m, std::vector<uint8_t>& tiles);
// Inflates an SRV_FRAME and draws its tiles into pixels (RGB 5-5-5, rows of
// the frame's width) with the client's tile decoder; pixels is resized (and
// cleared) when the frame size differs. False when any step fails.
bool decode_frame(const Msg& m, std::vector<uint16_t>& pixels);

// A connected pair of TCP sockets on 127.0.0.1 (the host side, the client side).
// A socket listening on 127.0.0.1 (not every address, as the host's own
// listener does) at a port the system picks; INVALID_SOCK on failure.
sock_t listen_loopback(int& port, int backlog = 4);
bool loopback_pair(sock_t& host_side, sock_t& client_side);

// A TCP port on 127.0.0.1 that was free a moment ago; 0 on failure.
int free_port();

class ProtoClient {
public:
    ProtoClient() = default;
    explicit ProtoClient(sock_t connected) : sock_(connected) {}
    ~ProtoClient();
    ProtoClient(const ProtoClient&) = delete;
    ProtoClient& operator=(const ProtoClient&) = delete;

    bool connect(int port, const std::string& host = "127.0.0.1");
    void close();
    bool is_open() const { return sock_ != mv::INVALID_SOCK; }
    sock_t sock() const { return sock_; }

    bool send_raw(const void* data, size_t len);
    bool send(uint8_t type, const void* payload, size_t len);
    bool send(uint8_t type, const std::vector<uint8_t>& payload = {});
    bool send_hello(const Hello& h = Hello());
    bool send_launch(uint16_t id);
    bool send_menu();
    bool send_ping(uint32_t tick);
    bool send_ack(uint32_t frame_id);
    bool send_key(uint8_t vk, uint16_t scan, bool down);
    bool send_char(uint16_t code_point);
    bool send_mouse_rel(int16_t dx, int16_t dy);
    bool send_mouse_abs(uint16_t x, uint16_t y);
    bool send_button(uint8_t button, bool down);
    bool send_wheel(int16_t delta);
    bool send_joystick(const int16_t axes[6], uint32_t buttons, uint16_t hat);
    bool send_address(uint8_t command, const std::string& text);
    bool send_text(const std::string& text);

    // The next message; false on time-out, error or when the host closed
    // (then closed() is true). Payloads above 4 MiB count as an error.
    bool read(Msg& m, int timeout_ms = 5000);
    // Reads until a message of this type arrives; others are skipped.
    bool wait_for(uint8_t type, Msg& m, int timeout_ms = 5000);
    // True once the host has closed the connection; messages are skipped.
    bool wait_closed(int timeout_ms = 5000);
    bool closed() const { return closed_; }

    // Hello, then SRV_CONFIG, SRV_APPLIST and SRV_STATE in this order.
    bool handshake(const Hello& h = Hello(), Config* config = nullptr, std::vector<AppEntry>* apps = nullptr);

private:
    bool fill(int timeout_ms);  // one receive into buf_; false on time-out or close
    sock_t sock_ = mv::INVALID_SOCK;
    std::vector<uint8_t> buf_;
    bool closed_ = false;
};

// The real mvhost program with its standard output captured.
class HostProcess {
public:
    HostProcess() = default;
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Runs exe with args in a fresh temporary folder (also its working folder);
    // env entries "NAME=value" are added to its environment.
    bool start_raw(const std::string& exe, const std::vector<std::string>& args,
                   const std::vector<std::string>& env = {});
    // Writes ini_text to mvhost.ini in a fresh temporary folder, starts exe
    // with "-c" that file and "-p" a free port, and waits for the listening
    // line. Tries a few ports if one turns out to be taken.
    bool start(const std::string& exe, const std::string& ini_text, const std::vector<std::string>& env = {},
               int timeout_ms = 10000);
    void stop();  // kills the program if it runs and removes the folder

    int port() const { return port_; }
    long pid() const { return pid_; }  // -1 when none was started
    const std::string& dir() const { return dir_; }
    std::string ini_path() const { return dir_ + "/mvhost.ini"; }

    std::string output();
    // Waits until the output holds needle (counted from the start), at least count times.
    bool wait_output(const std::string& needle, int timeout_ms = 5000, int count = 1);
    int count_output(const std::string& needle);
    // Waits for the program to end; its exit code into code (-1 for a signal).
    bool wait_exit(int timeout_ms, int* code = nullptr);
    bool running();

private:
    void reader(int fd);
    bool make_dir();
    long pid_ = -1;
    int port_ = 0;
    std::string dir_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string out_;
    bool exited_ = false;
    int exit_code_ = -1;
    bool stop_reader_ = false;
    bool reader_done_ = false;  // the reader met the end of the output
    std::thread reader_;
};

}  // namespace mvtest

#endif
