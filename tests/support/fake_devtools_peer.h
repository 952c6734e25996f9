// A fake DevTools endpoint for tests, listening on 127.0.0.1 at a free port:
// it answers "GET /json/list" with a configurable target list, accepts one
// WebSocket upgrade with a configurable reply (normal 101, a refusal, garbage,
// ...), then lets the test write any frame (opcode, FIN, 7/16/64-bit length
// forms, a false announced length, masked or not, fragments, ping, close) and
// read the client's frames unmasked, e.g. to check the commands a web source
// sends. Everything runs on one background thread that accepts connections
// and, once the WebSocket is up, reads the client's frames into a queue; the
// test's calls are safe from any thread.
#ifndef MV_TESTS_SUPPORT_FAKE_DEVTOOLS_PEER_H
#define MV_TESTS_SUPPORT_FAKE_DEVTOOLS_PEER_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/util.h"

namespace mvtest {

// One WebSocket frame, as the peer sends it or as it read it.
struct WsFrame {
    uint8_t opcode = 1;         // 0 continuation, 1 text, 2 binary, 8 close, 9 ping, 10 pong
    bool fin = true;
    bool masked = false;        // send: mask with key; read: whether the client masked it
    uint8_t key[4] = {0x12, 0x34, 0x56, 0x78};
    std::string payload;        // read: already unmasked
    int length_form = 0;        // send: 0 the shortest form, else 7, 16 or 64
    int64_t announced = -1;     // send: when >= 0, the length written into the header
                                // whatever the payload's size (the payload is sent as it is)
};

// The bytes of one frame as described (used by the peer, the fuzz seeds and tests).
std::string encode_ws_frame(const WsFrame& f);

// How the peer answers the WebSocket upgrade request.
enum class Handshake {
    Switch101,      // "HTTP/1.1 101 Switching Protocols" with the usual headers
    Refuse403,      // "HTTP/1.1 403 Forbidden"
    Garbage,        // bytes that are no HTTP at all, then a blank line
    Only101InHeader,// status 200, " 101 " only inside a later header line
    Oversized,      // a status line 101 and more than 8192 header bytes before the blank line
    CloseAtOnce,    // closes the connection without a reply
    Silent,         // never answers and keeps the connection open
};

class FakeDevtoolsPeer {
public:
    explicit FakeDevtoolsPeer(Handshake h = Handshake::Switch101);
    ~FakeDevtoolsPeer();
    FakeDevtoolsPeer(const FakeDevtoolsPeer&) = delete;
    FakeDevtoolsPeer& operator=(const FakeDevtoolsPeer&) = delete;

    bool listening() const { return port_ != 0; }
    int32_t port() const { return port_; }
    // The WebSocket path a target list of this peer names.
    static std::string ws_path() { return "/devtools/page/FAKE"; }
    // A target list with one page whose webSocketDebuggerUrl points at this peer.
    std::string default_target_list() const;

    // The body sent to "GET /json/list" (default: default_target_list());
    // without content_length the peer closes the connection to end it.
    void set_target_list(const std::string& body, bool content_length = true);
    int http_requests() const;

    // Bytes sent in the same write as a 101 reply, right after its blank
    // line (a first frame that arrives together with the handshake).
    void set_after_handshake(const std::string& bytes);

    // Answer every command read ({"id":..,"method":..}) with {"id":..,"result":{}}.
    void set_auto_reply(bool on);

    // Waits until a client sent its upgrade request and got the reply.
    bool wait_connected(int timeout_ms = 5000);
    std::string upgrade_request() const;

    // Writing to the connected client; false when there is none or the write failed.
    bool send_frame(const WsFrame& f);
    bool send_text(const std::string& text);  // one unmasked text frame with FIN
    bool send_json(const nlohmann::json& j);  // its compact dump as send_text
    bool send_raw(const std::string& bytes);

    // The next frame the client sent (pongs and closes included); false on
    // time-out or when the connection ended and the queue is empty.
    bool read_frame(WsFrame& f, int timeout_ms = 5000);
    // Reads frames until a text frame that parses as a command with this
    // method; other frames are skipped (but stay in commands()).
    bool wait_command(const std::string& method, nlohmann::json& cmd, int timeout_ms = 5000);
    // Every text frame the client sent so far, parsed (invalid JSON as a null value).
    std::vector<nlohmann::json> commands() const;

    // True once the client closed or shut down its side of the WebSocket.
    bool wait_client_closed(int timeout_ms = 5000);
    // Ends the WebSocket connection from this side (as a browser that quits).
    void close_connection();

private:
    void serve();
    bool serve_http(mv::sock_t s, const std::string& request);
    void read_loop(mv::sock_t s);

    Handshake handshake_;
    int32_t port_ = 0;
    mv::sock_t listener_ = mv::INVALID_SOCK;
    mv::sock_t conn_ = mv::INVALID_SOCK;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::mutex write_mutex_;
    std::string target_list_;
    std::string after_handshake_;
    bool content_length_ = true;
    bool auto_reply_ = false;
    int http_requests_ = 0;
    bool connected_ = false;
    bool client_closed_ = false;
    bool stopping_ = false;
    std::string request_;
    std::deque<WsFrame> frames_;
    std::vector<nlohmann::json> commands_;
    std::thread thread_;
};

}  // namespace mvtest

#endif
