// The web source's DevTools connection against a fake DevTools peer: the
// first commands and their order, the wait for Page.enable's reply before the
// first navigation, and how the event loop ends on a broken, oversized or
// closed connection while close never hangs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/session.h"
#include "host/web/web_source.h"
#include "host/web/websocket.h"
#include "proto/protocol.h"
#include "support/fake_devtools_peer.h"
#include "support/proto_client.h"

namespace {

using mvtest::FakeDevtoolsPeer;
using mvtest::WsFrame;
using nlohmann::json;

// Wires a WebSource to a Session whose socket is one end of a loopback pair, and hands the other
// end to a ProtoClient so the tests can read what the source sends to the client.
struct Connected {
    mv::Session session;
    mv::WebSource src;
    std::unique_ptr<mvtest::ProtoClient> client;
    Connected() {
        mv::net_init();
        mv::sock_t a, b;
        EXPECT_TRUE(mvtest::loopback_pair(a, b));
        session.sock = a;
        client.reset(new mvtest::ProtoClient(b));
        src.session = &session;
    }
    // Closes the source before the session socket it may still write to.
    ~Connected() {
        src.close();
        mv::sock_close(session.sock);
    }
};

// Polls is_alive every 5 ms until it turns false or the deadline passes, then reports the final
// state, so true means the loop ended in time; with the default 5000 ms that is at most about 1000
// polls.
bool wait_dead(mv::WebSource& src, int timeout_ms = 5000) {
    const uint64_t end = mv::now_ms() + timeout_ms;
    while (src.is_alive() && mv::now_ms() < end) mv::sleep_ms(5);
    return !src.is_alive();
}

// The peer does not auto-reply here, so connect_devtools waits for Page.enable's reply (id 11)
// after sending the page script, and the test can check that no Page.navigate was sent during that
// wait.
TEST(WebEventLoop, FirstCommandsInOrderAndNavigationAfterPageEnable) {
    FakeDevtoolsPeer peer;
    ASSERT_TRUE(peer.listening());
    Connected c;
    c.src.page_width = 1280;
    c.src.page_height = 720;
    c.src.start_url = "127.0.0.1:8000/start";
    c.src.scale_in_browser = true;
    c.session.width = 640;
    c.session.height = 480;
    std::string error;
    std::atomic<bool> ok{false};
    // connect_devtools runs on its own thread because it blocks until the reply to Page.enable
    // that this thread sends below.
    std::thread opener([&] { ok = c.src.connect_devtools(peer.port(), error); });
    json cmd;
    const bool script_seen = peer.wait_command("Page.addScriptToEvaluateOnNewDocument", cmd, 20000);
    if (script_seen) {
        // Gives a Page.navigate sent too early 300 ms to reach the peer before the list is
        // checked.
        mv::sleep_ms(300);
        for (const json& sent : peer.commands()) EXPECT_NE(sent.value("method", ""), "Page.navigate");
    }
    // The reply lets open go on (without it, open would give up waiting after a while).
    peer.send_json({{"id", 11}, {"result", json::object()}});
    opener.join();
    // The asserts come only after join: returning early with the thread still joinable would make
    // its destructor terminate the program.
    ASSERT_TRUE(script_seen);
    ASSERT_TRUE(ok) << error;
    // Target.setDiscoverTargets is the last expected command, so waiting for it means all seven
    // are in before the list is compared.
    ASSERT_TRUE(peer.wait_command("Target.setDiscoverTargets", cmd, 15000));
    // rfind with position 0 is a starts-with check on the upgrade request's first line; the next
    // line checks that no Origin header is sent.
    EXPECT_EQ(peer.upgrade_request().rfind("GET " + FakeDevtoolsPeer::ws_path() + " HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(peer.upgrade_request().find("Origin"), std::string::npos);

    const std::vector<std::string> expected = {
        R"({"id":10,"method":"Browser.getVersion","params":{}})",
        R"({"id":11,"method":"Page.enable","params":{}})",
        R"({"id":12,"method":"Emulation.setDeviceMetricsOverride","params":{"deviceScaleFactor":1,"height":720,"mobile":false,"width":1280}})",
        "",  // the page script
        R"({"id":14,"method":"Page.navigate","params":{"url":"http://127.0.0.1:8000/start"}})",
        R"({"id":15,"method":"Page.startScreencast","params":{"everyNthFrame":1,"format":"png","maxHeight":480,"maxWidth":640,"quality":85}})",
        R"({"id":16,"method":"Target.setDiscoverTargets","params":{"discover":true}})",
    };
    const std::vector<json> sent = peer.commands();
    ASSERT_EQ(sent.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        if (!expected[i].empty()) {
            EXPECT_EQ(sent[i].dump(), expected[i]);
        }
    }
    EXPECT_EQ(sent[3]["params"]["source"].get<std::string>().rfind("window.open=function(u)", 0), 0u);
    EXPECT_TRUE(c.src.is_alive());
    // After connect, the source's size is the page size, not the session's 640x480.
    EXPECT_EQ(c.src.width, 1280);
    EXPECT_EQ(c.src.height, 720);
}

// Words that are not an address become a DuckDuckGo HTML search, with the space encoded as %20.
// Waiting for startScreencast first means the opening commands, including the first navigate, have
// already been sent.
TEST(WebEventLoop, SearchWordsReachTheBrowserAsASearchAddress) {
    FakeDevtoolsPeer peer;
    peer.set_auto_reply(true);
    Connected c;
    std::string error;
    ASSERT_TRUE(c.src.connect_devtools(peer.port(), error)) << error;
    json cmd;
    ASSERT_TRUE(peer.wait_command("Page.startScreencast", cmd, 15000));
    c.src.on_command(proto::CMD_GO, "gamla datorer");
    ASSERT_TRUE(peer.wait_command("Page.navigate", cmd, 15000));
    EXPECT_EQ(cmd["params"]["url"], "https://html.duckduckgo.com/html/?q=gamla%20datorer");
}

// Text that is not JSON and a JSON array are sent first. The source must skip both, still forward
// the frameNavigated URL to the client as a TEXT_ADDRESS text, and stay alive.
TEST(WebEventLoop, EventsFromThePeerReachTheClient) {
    FakeDevtoolsPeer peer;
    peer.set_auto_reply(true);
    Connected c;
    std::string error;
    ASSERT_TRUE(c.src.connect_devtools(peer.port(), error)) << error;
    ASSERT_TRUE(peer.send_text("not json"));
    ASSERT_TRUE(peer.send_text("[1,2]"));
    ASSERT_TRUE(peer.send_json({{"method", "Page.frameNavigated"}, {"params", {{"frame", {{"url", "http://a.b/"}}}}}}));
    mvtest::Msg m;
    mvtest::Text t;
    ASSERT_TRUE(c.client->wait_for(proto::SRV_TEXT, m));
    ASSERT_TRUE(mvtest::parse_text(m, t));
    EXPECT_EQ(t.kind, proto::TEXT_ADDRESS);
    EXPECT_EQ(t.text, "http://a.b/");
    EXPECT_TRUE(c.src.is_alive());
}

// Five ways the connection can end. In each one, is_alive must turn false within wait_dead's 5 s,
// and close must then return within 2 s.
TEST(WebEventLoop, ConnectionEndsAndIsAliveTurnsFalse) {
    struct Case {
        const char* name;
        std::vector<WsFrame> frames;
        bool close_after;
    };
    // A text frame (opcode 1) with fin cleared, which leaves an unfinished fragmented message.
    WsFrame first;
    first.opcode = 1;
    first.fin = false;
    first.payload = "{\"method\":";
    // Opcode 8 is a close frame; its payload carries status bytes and text.
    WsFrame close;
    close.opcode = 8;
    close.payload = "\x03\xe8 hej";
    // The header announces one byte more than kWsMaxMessage in the 64-bit length form, but only
    // one byte follows. The peer stays connected, so the source can end only by rejecting the
    // header rather than waiting for the body.
    WsFrame over;
    over.payload = "x";
    over.announced = static_cast<int64_t>(mv::kWsMaxMessage) + 1;
    over.length_form = 64;
    const std::vector<Case> cases = {
        {"close frame", {close}, false},
        {"close inside a fragmented message", {first, close}, false},
        {"frame over the cap", {over}, false},
        {"peer ends the connection", {}, true},
        {"peer ends inside a fragmented message", {first}, true},
    };
    // Each case gets a fresh peer and source, so one ended connection cannot affect the next case.
    for (const Case& k : cases) {
        FakeDevtoolsPeer peer;
        peer.set_auto_reply(true);
        Connected c;
        std::string error;
        ASSERT_TRUE(c.src.connect_devtools(peer.port(), error)) << k.name;
        json cmd;
        ASSERT_TRUE(peer.wait_command("Page.startScreencast", cmd, 15000)) << k.name;
        for (const WsFrame& f : k.frames) peer.send_frame(f);
        if (k.close_after) peer.close_connection();
        EXPECT_TRUE(wait_dead(c.src)) << k.name;
        const uint64_t t0 = mv::now_ms();
        c.src.close();
        EXPECT_LT(mv::now_ms() - t0, 2000u) << k.name;
    }
}

// The peer stays connected and silent, so close must not block on the event thread's read;
// afterwards the thread is joined and the socket is INVALID_SOCK.
TEST(WebEventLoop, CloseDoesNotHangWhileThePeerStaysConnected) {
    FakeDevtoolsPeer peer;
    peer.set_auto_reply(true);
    Connected c;
    std::string error;
    ASSERT_TRUE(c.src.connect_devtools(peer.port(), error)) << error;
    const uint64_t t0 = mv::now_ms();
    c.src.close();
    EXPECT_LT(mv::now_ms() - t0, 2000u);
    EXPECT_FALSE(c.src.is_alive());
    EXPECT_FALSE(c.src.event_thread.joinable());
    EXPECT_EQ(c.src.sock, mv::INVALID_SOCK);
}

// Every handshake failure must make connect_devtools return false with the same fixed text and
// leave the source dead. close must still work and leave sock at INVALID_SOCK. int(h) names the
// failing variant.
TEST(WebEventLoop, HandshakeRefusalsFailTheConnection) {
    for (mvtest::Handshake h : {mvtest::Handshake::Refuse403, mvtest::Handshake::Garbage,
                                mvtest::Handshake::Only101InHeader, mvtest::Handshake::Oversized,
                                mvtest::Handshake::CloseAtOnce}) {
        FakeDevtoolsPeer peer(h);
        Connected c;
        std::string error;
        EXPECT_FALSE(c.src.connect_devtools(peer.port(), error)) << int(h);
        EXPECT_EQ(error, "kunde inte ansluta till DevTools");
        EXPECT_FALSE(c.src.is_alive());
        c.src.close();
        EXPECT_EQ(c.src.sock, mv::INVALID_SOCK);
    }
}

}  // namespace
