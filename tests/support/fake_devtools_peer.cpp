// The tests' fake DevTools endpoint (see fake_devtools_peer.h).
#include "fake_devtools_peer.h"
#include "proto_client.h"

#include <chrono>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace mvtest {

namespace {

#ifdef _WIN32
using raw_sock = SOCKET;
#else
using raw_sock = int;
#endif

// Readable within timeout_ms (or closed: a read then returns 0).
bool readable(mv::sock_t s, int timeout_ms) {
    // Plays a DevTools endpoint on a loopback port for tests. A background thread started by the
    // constructor accepts connections, answers target-list requests over plain HTTP, and treats
    // the first other request as a WebSocket upgrade whose reply depends on the Handshake mode.
    // After a 101 reply the connection is kept: client frames are decoded into a queue, and text
    // frames are also parsed into a command list that test methods read through condition-variable
    // waits, while send_raw writes frames back. One mutex guards all shared state and a second
    // keeps writes apart; the destructor sets the stop flag, joins the thread and only then closes
    // the sockets.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(static_cast<raw_sock>(s), &set);
    timeval tv;
    // The time-out is split into seconds and microseconds: 1250 ms becomes 1 s and 250000 µs.
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = (timeout_ms % 1000) * 1000;
    return select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &tv) > 0;
}

// Gives the bytes sent in answer to the upgrade request in each mode; the two modes that return an
// empty string send nothing.
std::string http_reply(Handshake h) {
    switch (h) {
        case Handshake::Switch101:
            return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Accept: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
        case Handshake::Refuse403:
            return "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
        case Handshake::Garbage:
            // The explicit length of 21 keeps the embedded NUL byte in the string.
            return std::string("\x01\xff garbage \x00 no http", 21) + "\r\n\r\n";
        case Handshake::Only101InHeader:
            // "101" appears only inside a header, while the status is 200.
            return "HTTP/1.1 200 OK\r\nX-Note: code 101 here\r\nContent-Length: 0\r\n\r\n";
        case Handshake::Oversized:
            // The status is 101, but a padding header pushes the header block past 9000 bytes.
            return "HTTP/1.1 101 Switching Protocols\r\nX-Pad: " + std::string(9000, 'a') + "\r\n\r\n";
        case Handshake::CloseAtOnce:
        case Handshake::Silent:
            return "";
    }
    return "";
}

}  // namespace

// The first byte holds the FIN bit and the low four bits of the opcode. When announced is not
// negative, it replaces the payload size in the length field only, so a test can announce a length
// that differs from the bytes that follow.
std::string encode_ws_frame(const WsFrame& f) {
    std::string out;
    out.push_back(static_cast<char>((f.fin ? 0x80 : 0) | (f.opcode & 0x0F)));
    const uint64_t n = f.announced >= 0 ? static_cast<uint64_t>(f.announced) : f.payload.size();
    int form = f.length_form;
    // With length_form 0 the shortest form is used: up to 125 in seven bits, up to 65535 in the
    // 16-bit form, and 64 bits beyond that; 300 bytes gives 126, then 0x01 0x2C. A nonzero form is
    // used as given, and any value other than 7 or 16 gives the 64-bit form.
    if (form == 0) form = n <= 125 ? 7 : n <= 65535 ? 16 : 64;
    const char mask = f.masked ? static_cast<char>(0x80) : 0;
    if (form == 7) {
        out.push_back(static_cast<char>(mask | (n & 0x7F)));
    } else if (form == 16) {
        out.push_back(static_cast<char>(mask | 126));
        out.push_back(static_cast<char>((n >> 8) & 0xFF));
        out.push_back(static_cast<char>(n & 0xFF));
    } else {
        out.push_back(static_cast<char>(mask | 127));
        // Big-endian, with the most significant byte first.
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
    }
    // Payload offset just past the key; payload byte i is XORed with key byte i mod 4.
    const size_t at = out.size() + (f.masked ? 4 : 0);
    if (f.masked) out.append(reinterpret_cast<const char*>(f.key), 4);
    out += f.payload;
    if (f.masked)
        for (size_t i = 0; i < f.payload.size(); i++) out[at + i] = static_cast<char>(out[at + i] ^ f.key[i & 3]);
    return out;
}

FakeDevtoolsPeer::FakeDevtoolsPeer(Handshake h) : handshake_(h) {
    int port = 0;
    // listen_loopback fills in the chosen port. If listening fails, port_ is 0 and no thread
    // starts, so nothing is served.
    listener_ = listen_loopback(port, 8);
    port_ = port;
    if (listener_ == mv::INVALID_SOCK) {
        port_ = 0;
        return;
    }
    // Set after port_ so that the URL inside names the real port, and before the thread starts so
    // the first request sees it.
    target_list_ = default_target_list();
    thread_ = std::thread([this] { serve(); });
}

FakeDevtoolsPeer::~FakeDevtoolsPeer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The serve thread and its reads check this flag at least every 50 ms, so join returns
        // soon.
        stopping_ = true;
    }
    if (thread_.joinable()) thread_.join();
    // conn_ is closed only after join, so the reading thread never uses a closed socket.
    if (conn_ != mv::INVALID_SOCK) mv::sock_close(conn_);
    if (listener_ != mv::INVALID_SOCK) mv::sock_close(listener_);
}

std::string FakeDevtoolsPeer::default_target_list() const {
    // A single page target whose webSocketDebuggerUrl points back at this peer.
    const std::string ws = "ws://127.0.0.1:" + std::to_string(port_) + ws_path();
    nlohmann::json list = nlohmann::json::array();
    list.push_back({{"id", "FAKE"}, {"type", "page"}, {"title", "about:blank"}, {"url", "about:blank"},
                    {"webSocketDebuggerUrl", ws}});
    return list.dump();
}

// With content_length false the reply carries no Content-Length, so its body ends only when the
// connection closes.
void FakeDevtoolsPeer::set_target_list(const std::string& body, bool content_length) {
    std::lock_guard<std::mutex> lock(mutex_);
    target_list_ = body;
    content_length_ = content_length;
}

int FakeDevtoolsPeer::http_requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return http_requests_;
}

void FakeDevtoolsPeer::set_after_handshake(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    after_handshake_ = bytes;
}

void FakeDevtoolsPeer::set_auto_reply(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto_reply_ = on;
}

bool FakeDevtoolsPeer::wait_connected(int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    // True once an upgrade request has been answered, whatever the handshake mode; false on
    // time-out.
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return connected_; });
}

std::string FakeDevtoolsPeer::upgrade_request() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return request_;
}

// conn_ is copied under the main lock, and the write happens under write_mutex_ alone, so test
// sends and auto replies from the reading thread do not interleave. Returns false while no
// WebSocket exists.
bool FakeDevtoolsPeer::send_raw(const std::string& bytes) {
    mv::sock_t s;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        s = conn_;
    }
    if (s == mv::INVALID_SOCK) return false;
    std::lock_guard<std::mutex> lock(write_mutex_);
    return mv::send_all(s, bytes.data(), bytes.size());
}

bool FakeDevtoolsPeer::send_frame(const WsFrame& f) { return send_raw(encode_ws_frame(f)); }

bool FakeDevtoolsPeer::send_text(const std::string& text) {
    WsFrame f;
    f.payload = text;
    return send_frame(f);
}

bool FakeDevtoolsPeer::send_json(const nlohmann::json& j) {
    // Compact output; invalid UTF-8 is replaced instead of throwing.
    return send_text(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool FakeDevtoolsPeer::read_frame(WsFrame& f, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Wakes for a queued frame or for the end of the connection. Queued frames are still handed
    // out after a close, and false comes only when the queue is empty.
    cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return !frames_.empty() || client_closed_; });
    if (frames_.empty()) return false;
    f = frames_.front();
    frames_.pop_front();
    return true;
}

bool FakeDevtoolsPeer::wait_command(const std::string& method, nlohmann::json& cmd, int timeout_ms) {
    // One deadline covers the whole search, and each read gets only the time left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        WsFrame f;
        if (left <= 0 || !read_frame(f, static_cast<int>(left))) return false;
        // Non-text frames, and text frames for other methods, are taken from the queue and
        // dropped, so read_frame no longer sees them.
        if (f.opcode != 1) continue;
        // Parsing without exceptions: a payload that is not JSON gives a discarded value, which
        // is_object rejects.
        nlohmann::json j = nlohmann::json::parse(f.payload, nullptr, false);
        if (j.is_object() && j.value("method", std::string()) == method) {
            cmd = j;
            return true;
        }
    }
}

// Holds null for text frames that were not JSON.
std::vector<nlohmann::json> FakeDevtoolsPeer::commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

bool FakeDevtoolsPeer::wait_client_closed(int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return client_closed_; });
}

void FakeDevtoolsPeer::close_connection() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Shutdown, not close: the reading thread sees the end of stream and sets client_closed_, and
    // the destructor closes the socket later.
    if (conn_ != mv::INVALID_SOCK) mv::sock_shutdown(conn_);
}

// Accepts connections until stopped: target-list requests are answered and
// closed; the first upgrade request gets the configured reply and, on 101,
// becomes the WebSocket whose frames are read until it ends.
void FakeDevtoolsPeer::serve() {
    auto stopping = [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        return stopping_;
    };
    bool upgraded = false;
    while (!stopping()) {
        // The 50 ms poll lets the stop flag be seen even when no connection arrives.
        if (!readable(listener_, 50)) continue;
        char peer[64];
        const mv::sock_t s = mv::tcp_accept(listener_, peer);
        if (s == mv::INVALID_SOCK) continue;
        std::string request;
        bool complete = false;
        // A request over 64 KiB, or a connection that ends before the blank line, is dropped
        // without a reply.
        while (!stopping() && request.size() < 65536) {
            if (!readable(s, 50)) continue;
            char buf[1];
            // One byte at a time: nothing after the blank line may be taken
            // from the WebSocket's first frame.
            if (mv::recv_some(s, buf, 1) != 1) break;
            request.push_back(buf[0]);
            if (request.size() >= 4 && request.compare(request.size() - 4, 4, "\r\n\r\n") == 0) {
                complete = true;
                break;
            }
        }
        if (!complete) {
            mv::sock_close(s);
            continue;
        }
        // Paths under "/json/" and a bare "/json" are target-list requests, answered any number of
        // times, even after an upgrade.
        if (request.compare(0, 10, "GET /json/") == 0 || request.compare(0, 10, "GET /json ") == 0) {
            serve_http(s, request);
            mv::sock_close(s);
            continue;
        }
        // Only one upgrade attempt per peer is answered; later ones are closed at once.
        if (upgraded) {
            mv::sock_close(s);
            continue;
        }
        upgraded = true;
        std::string reply = http_reply(handshake_);
        // Bytes given to set_after_handshake go in the same send as the 101 reply, and only in
        // Switch101 mode.
        if (handshake_ == Handshake::Switch101) {
            std::lock_guard<std::mutex> lock(mutex_);
            reply += after_handshake_;
        }
        if (!reply.empty()) mv::send_all(s, reply.data(), reply.size());
        {
            std::lock_guard<std::mutex> lock(mutex_);
            request_ = request;
            // connected_ is set in every mode, and request_ keeps the upgrade request for
            // upgrade_request.
            connected_ = true;
            if (handshake_ == Handshake::Switch101) conn_ = s;
        }
        cv_.notify_all();
        if (handshake_ == Handshake::Silent) {
            // Holds the connection until the client gives up or the peer stops.
            char c;
            // Ends when the peer stops, or when the socket is readable and a one-byte read returns
            // 0 or an error; any bytes the client sends are discarded.
            while (!stopping() && !(readable(s, 50) && mv::recv_some(s, &c, 1) <= 0)) {
            }
        }
        if (handshake_ != Handshake::Switch101) {
            mv::sock_close(s);
            continue;
        }
        // read_loop returns on end of stream, a read error, an oversized frame or a stop; waiters
        // then see client_closed_. The loop keeps accepting, but with upgraded set only
        // target-list requests are served.
        read_loop(s);
        std::lock_guard<std::mutex> lock(mutex_);
        client_closed_ = true;
        cv_.notify_all();
    }
}

bool FakeDevtoolsPeer::serve_http(mv::sock_t s, const std::string& request) {
    (void)request;
    std::string body;
    bool with_length;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        http_requests_++;
        body = target_list_;
        with_length = content_length_;
    }
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\n";
    if (with_length) reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    reply += "\r\n" + body;
    return mv::send_all(s, reply.data(), reply.size());
}

// Reads the client's frames into the queue until the connection ends or the
// peer is stopped.
void FakeDevtoolsPeer::read_loop(mv::sock_t s) {
    // Reads exactly n bytes in pieces of at most 64 KiB, checking the stop flag between waits;
    // false on stop, end of stream or error.
    auto read_n = [this, s](void* buf, uint64_t n) {
        char* p = static_cast<char*>(buf);
        while (n > 0) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stopping_) return false;
            }
            if (!readable(s, 50)) continue;
            const int32_t want = n > 65536 ? 65536 : static_cast<int32_t>(n);
            const int32_t got = mv::recv_some(s, p, want);
            if (got <= 0) return false;
            p += got;
            n -= static_cast<uint64_t>(got);
        }
        return true;
    };
    for (;;) {
        uint8_t head[2];
        if (!read_n(head, 2)) return;
        WsFrame f;
        f.fin = (head[0] & 0x80) != 0;
        f.opcode = head[0] & 0x0F;
        f.masked = (head[1] & 0x80) != 0;
        uint64_t len = head[1] & 0x7F;
        uint8_t ext[8];
        // A length byte of 126 means a 16-bit length follows and 127 a 64-bit one, both
        // big-endian.
        if (len == 126) {
            if (!read_n(ext, 2)) return;
            len = (uint64_t(ext[0]) << 8) | ext[1];
        } else if (len == 127) {
            if (!read_n(ext, 8)) return;
            len = 0;
            for (int i = 0; i < 8; i++) len = (len << 8) | ext[i];
        }
        // A length over 256 MiB ends the reading as if the connection had ended.
        if (len > (256u << 20)) return;  // no client of ours sends that much
        if (f.masked && !read_n(f.key, 4)) return;
        f.payload.resize(static_cast<size_t>(len));
        if (len > 0 && !read_n(&f.payload[0], len)) return;
        // Client payloads are unmasked with the 4-byte key, byte i with key byte i mod 4.
        if (f.masked)
            for (size_t i = 0; i < f.payload.size(); i++) f.payload[i] = static_cast<char>(f.payload[i] ^ f.key[i & 3]);
        bool reply = false;
        nlohmann::json cmd;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Only text frames go into the command list, while frames of every opcode go into
            // frames_.
            if (f.opcode == 1) {
                cmd = nlohmann::json::parse(f.payload, nullptr, false);
                if (cmd.is_discarded()) cmd = nullptr;
                commands_.push_back(cmd);
                // Auto replies go only to JSON objects that carry an id.
                reply = auto_reply_ && cmd.is_object() && cmd.contains("id");
            }
            frames_.push_back(f);
        }
        cv_.notify_all();
        // Sent after the lock is released, because send_raw takes mutex_ itself; the reply echoes
        // the id with an empty result object.
        if (reply) send_json({{"id", cmd["id"]}, {"result", nlohmann::json::object()}});
    }
}

}  // namespace mvtest
