// Helpers of the web source's unit tests: a WebSource whose DevTools socket
// and session socket are loopback pairs, and readers for what it sends there
// (the masked command frames and the client's SRV_TEXT messages).
#ifndef MV_TESTS_WEB_WEB_TEST_UTIL_H
#define MV_TESTS_WEB_WEB_TEST_UTIL_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/session.h"
#include "host/util.h"
#include "host/web/web_source.h"
#include "proto/protocol.h"
#include "support/proto_client.h"

namespace webtest {

// Reads one masked client frame and returns its unmasked payload; false on
// a broken connection or an unexpected frame.
inline bool read_client_frame(mv::sock_t s, std::string& payload) {
    uint8_t head[2];
    if (!mv::recv_exact(s, head, 2)) return false;
    if (head[0] != 0x81 || (head[1] & 0x80) == 0) return false;
    uint64_t len = head[1] & 0x7F;
    if (len == 126) {
        uint8_t ext[2];
        if (!mv::recv_exact(s, ext, 2)) return false;
        len = (uint64_t(ext[0]) << 8) | ext[1];
    } else if (len == 127) {
        uint8_t ext[8];
        if (!mv::recv_exact(s, ext, 8)) return false;
        len = 0;
        for (uint8_t b : ext) len = (len << 8) | b;
    }
    uint8_t key[4];
    if (!mv::recv_exact(s, key, 4)) return false;
    payload.assign(static_cast<size_t>(len), '\0');
    if (len && !mv::recv_exact(s, &payload[0], len)) return false;
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ key[i % 4]);
    return true;
}

// A web source wired to two loopback pairs instead of a browser and a client.
struct WiredSource {
    mv::WebSource src;
    mv::Session session;
    mv::sock_t devtools_peer = mv::INVALID_SOCK;  // reads the commands
    std::unique_ptr<mvtest::ProtoClient> client;  // reads the texts

    WiredSource() {
        mv::net_init();
        mv::sock_t host_side, peer_side;
        EXPECT_TRUE(mvtest::loopback_pair(host_side, peer_side));
        src.sock = host_side;
        devtools_peer = peer_side;
        mv::sock_t session_side, client_side;
        EXPECT_TRUE(mvtest::loopback_pair(session_side, client_side));
        session.sock = session_side;
        session.name = "testklient";
        client.reset(new mvtest::ProtoClient(client_side));
        src.session = &session;
    }
    ~WiredSource() {
        mv::sock_close(src.sock);
        src.sock = mv::INVALID_SOCK;
        mv::sock_close(devtools_peer);
        mv::sock_close(session.sock);
    }

    // The next command text the source wrote.
    std::string command_text() {
        std::string text;
        EXPECT_TRUE(read_client_frame(devtools_peer, text));
        return text;
    }
    nlohmann::json command() { return nlohmann::json::parse(command_text(), nullptr, false); }
    // The next command's params, checking its method.
    nlohmann::json params_of(const std::string& method) {
        nlohmann::json c = command();
        EXPECT_EQ(c.value("method", std::string()), method) << c.dump();
        return c.contains("params") ? c["params"] : nlohmann::json();
    }
    // True when no command arrives within a short while.
    bool nothing_sent(int wait_ms = 100) {
        mv::sleep_ms(wait_ms);
        // A marker command proves the order: it must be the very next frame.
        src.send_command("Marker", nlohmann::json::object());
        nlohmann::json c = command();
        return c.value("method", std::string()) == "Marker";
    }
    // The next SRV_TEXT to the client.
    bool text(mvtest::Text& t, int timeout_ms = 2000) {
        mvtest::Msg m;
        return client->wait_for(proto::SRV_TEXT, m, timeout_ms) && mvtest::parse_text(m, t);
    }
    void handle(const std::string& message, bool more_waiting = false) {
        static thread_local std::vector<uint8_t> file, picture;
        src.handle_message(message, file, picture, more_waiting);
    }
};

}  // namespace webtest

#endif
