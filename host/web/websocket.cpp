// The DevTools WebSocket client: opening handshake, frame reader with a cap
// on message size, masked client frames, and the compact command text.
#include "host/web/websocket.h"

#include <cstring>

#include "host/web/socket_wait.h"

namespace mv {

namespace {

// The handshake reply's header may not grow beyond this before its blank line.
constexpr size_t kMaxReplyHeader = 8192;

// The whole handshake reply must arrive within this time.
constexpr uint64_t kHandshakeMs = 10000;

// Payloads are read in pieces of at most this size.
constexpr uint64_t kReadPiece = 1u << 20;

// How long one wait for incoming bytes lasts before it starts again.
constexpr int32_t kWaitSliceMs = 100;

// The fixed key of the upgrade request: the Base64 form of a 14-byte text.
// The reply's accept key is not checked, so any fixed key serves.
const char* const kRequestTail =
    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: TW9ydmFsaXghIE1WOTg=\r\n"
    "Sec-WebSocket-Version: 13\r\n\r\n";

constexpr uint8_t kOpContinuation = 0;
constexpr uint8_t kOpText = 1;
constexpr uint8_t kOpBinary = 2;
constexpr uint8_t kOpClose = 8;
constexpr uint8_t kOpPing = 9;
constexpr uint8_t kOpPong = 10;

// True when the reply's first line is an HTTP status line with the code 101.
// A " 101 " elsewhere in the headers does not count.
bool status_is_101(const std::string& reply) {
    const size_t eol = reply.find("\r\n");
    const std::string line = reply.substr(0, eol);
    if (line.compare(0, 5, "HTTP/") != 0) return false;
    const size_t sp = line.find(' ');
    if (sp == std::string::npos) return false;
    const std::string rest = line.substr(sp + 1);
    return rest.compare(0, 3, "101") == 0 && (rest.size() == 3 || rest[3] == ' ');
}

uint64_t big_endian(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; i++) v = (v << 8) | p[i];
    return v;
}

}  // namespace

bool ws_connect(sock_t* sock, int32_t port, const std::string& path) {
    *sock = tcp_connect("127.0.0.1", port, 3000);
    if (*sock == INVALID_SOCK) return false;
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + kRequestTail;
    if (!send_all(*sock, request.data(), request.size())) return false;
    // One byte at a time, so that the first frame after the blank line stays
    // in the socket for ws_receive.
    std::string reply;
    const uint64_t deadline = now_ms() + kHandshakeMs;
    while (reply.find("\r\n\r\n") == std::string::npos) {
        // A browser that takes the connection and never answers must not
        // hold the client's thread for ever.
        const uint64_t now = now_ms();
        if (now >= deadline || !socket_readable(*sock, static_cast<int32_t>(deadline - now))) return false;
        char c;
        if (recv_some(*sock, &c, 1) != 1) return false;
        reply.push_back(c);
        if (reply.size() > kMaxReplyHeader) return false;
    }
    return status_is_101(reply);
}

bool ws_read_message(const std::function<bool(void*, uint64_t)>& read_exact,
                     const std::function<void(const std::string&)>& send_pong, std::string& out) {
    out.clear();
    for (;;) {
        uint8_t head[2];
        if (!read_exact(head, 2)) return false;
        const bool fin = (head[0] & 0x80) != 0;
        const uint8_t opcode = head[0] & 0x0F;
        const bool masked = (head[1] & 0x80) != 0;
        uint64_t len = head[1] & 0x7F;
        uint8_t ext[8];
        if (len == 126) {
            if (!read_exact(ext, 2)) return false;
            len = big_endian(ext, 2);
        } else if (len == 127) {
            if (!read_exact(ext, 8)) return false;
            len = big_endian(ext, 8);
        }
        uint8_t key[4] = {0, 0, 0, 0};
        if (masked && !read_exact(key, 4)) return false;
        const bool data = opcode == kOpContinuation || opcode == kOpText || opcode == kOpBinary;
        // The cap holds for one frame and for all fragments of a message
        // together, checked before anything is allocated or read.
        if (len > kWsMaxMessage) return false;
        if (data && out.size() + len > kWsMaxMessage) return false;
        std::string control;
        std::string& dest = data ? out : control;
        const size_t at = dest.size();
        // Grown as the bytes arrive, so that a length announced but never
        // sent costs no memory.
        for (uint64_t done = 0; done < len;) {
            const uint64_t piece = len - done < kReadPiece ? len - done : kReadPiece;
            dest.resize(at + static_cast<size_t>(done + piece));
            if (!read_exact(&dest[at + static_cast<size_t>(done)], piece)) return false;
            done += piece;
        }
        if (masked)
            for (uint64_t i = 0; i < len; i++) dest[at + i] = static_cast<char>(dest[at + i] ^ key[i & 3]);
        if (data) {
            if (fin) return true;
            continue;
        }
        if (opcode == kOpClose) return false;
        if (opcode == kOpPing) send_pong(control);
        // Pongs and reserved opcodes are skipped.
    }
}

bool ws_receive(sock_t* sock, std::string& out, std::mutex& send_mutex) {
    const sock_t s = *sock;
    out.clear();
    if (s == INVALID_SOCK) return false;
    auto read_exact = [s](void* buf, uint64_t len) {
        char* p = static_cast<char*>(buf);
        while (len > 0) {
            // Short waits, so that a shutdown from another thread is seen
            // even where it does not wake a receive that already blocks.
            if (!socket_readable(s, kWaitSliceMs)) continue;
            const int32_t want = len < kReadPiece ? static_cast<int32_t>(len) : static_cast<int32_t>(kReadPiece);
            const int32_t got = recv_some(s, p, want);
            if (got <= 0) return false;
            p += got;
            len -= static_cast<uint64_t>(got);
        }
        return true;
    };
    auto send_pong = [s, &send_mutex](const std::string& payload) {
        const std::string frame = ws_client_frame(kOpPong, payload);
        std::lock_guard<std::mutex> lock(send_mutex);
        send_all(s, frame.data(), frame.size());
    };
    return ws_read_message(read_exact, send_pong, out);
}

std::string ws_client_frame(uint8_t opcode, const std::string& payload) {
    const uint64_t n = payload.size();
    std::string frame;
    frame.reserve(static_cast<size_t>(n) + 14);
    frame.push_back(static_cast<char>(0x80 | (opcode & 0x0F)));
    if (n <= 125) {
        frame.push_back(static_cast<char>(0x80 | n));
    } else if (n <= 65535) {
        frame.push_back(static_cast<char>(0xFE));
        for (int shift = 8; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((n >> shift) & 0xFF));
    } else {
        frame.push_back(static_cast<char>(0xFF));
        for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((n >> shift) & 0xFF));
    }
    frame.append(kWsMaskKey, 4);
    const size_t at = frame.size();
    frame += payload;
    for (size_t i = 0; i < n; i++) frame[at + i] = static_cast<char>(frame[at + i] ^ kWsMaskKey[i & 3]);
    return frame;
}

bool ws_send_text(sock_t sock, std::mutex& send_mutex, const std::string& text) {
    const std::string frame = ws_client_frame(kOpText, text);
    std::lock_guard<std::mutex> lock(send_mutex);
    return send_all(sock, frame.data(), frame.size());
}

std::string devtools_command_text(int32_t id, const std::string& method, const nlohmann::json& params) {
    // nlohmann's default object keeps its members sorted by name; invalid
    // UTF-8 in the method or any string of params becomes U+FFFD instead of
    // an exception that would end the host.
    nlohmann::json command = nlohmann::json::object();
    command["id"] = id;
    command["method"] = method;
    command["params"] = params.is_null() ? nlohmann::json::object() : params;
    return command.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace mv
