// The DevTools WebSocket client against the fake DevTools peer: handshake
// replies, the frames it reads (lengths, masks, fragments, control frames,
// the message cap), the frames and command texts it writes, and waking a
// blocked receive from another thread.
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "host/web/websocket.h"
#include "support/fake_devtools_peer.h"

namespace {

using mv::sock_t;
using mvtest::FakeDevtoolsPeer;
using mvtest::Handshake;
using mvtest::WsFrame;

// Builds a frame that differs from a default WsFrame only in opcode, payload and final flag;
// masking and the length encoding keep WsFrame's defaults unless with_form, masked or announcing
// change them.
WsFrame frame(uint8_t opcode, const std::string& payload, bool fin = true) {
    WsFrame f;
    f.opcode = opcode;
    f.payload = payload;
    f.fin = fin;
    return f;
}

// A client connected to a fresh peer with a normal handshake.
struct Connected {
    FakeDevtoolsPeer peer;
    sock_t sock = mv::INVALID_SOCK;
    std::mutex send_mutex;
    bool ok = false;
    // ok is true only if the peer listens, the default handshake succeeds and the peer has seen
    // the connection; the && chain never calls ws_connect on a peer that is not listening, and
    // every test asserts ok before using sock.
    Connected() {
        ok = peer.listening() && mv::ws_connect(&sock, peer.port(), FakeDevtoolsPeer::ws_path()) &&
             peer.wait_connected();
    }
    std::string out;
    // Holds the receive started by receive_async so the destructor can wait for it before closing
    // the socket.
    std::future<bool> pending;
    // A receive still running when a test fails is woken before the socket
    // goes away.
    ~Connected() {
        // The order matters: shutdown wakes a receive blocked on a silent peer, so the wait cannot
        // hang; the close comes last because that receive still reads sock until it returns.
        if (sock == mv::INVALID_SOCK) return;
        mv::sock_shutdown(sock);
        if (pending.valid()) pending.wait();
        mv::sock_close(sock);
    }
    // ws_receive into out on another thread, so that the peer may block on
    // large writes.
    std::future<bool>& receive_async() {
        // A non-empty marker, so the "empty text" case only passes if ws_receive really wrote the
        // empty message.
        out = "stale";
        // The lambda captures this, so the Connected must outlive the future, which the destructor
        // ensures. ws_receive is given the send mutex because it writes replies itself, as the
        // ping test shows.
        pending = std::async(std::launch::async, [this] { return mv::ws_receive(&sock, out, send_mutex); });
        return pending;
    }
};

// Each int keeps its low eight bits through the char cast, so values such as 0x81 or 0xFF come out
// as the raw wire bytes.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}

// ---- Handshake ----

TEST(WsConnect, SendsTheUpgradeRequestAndAcceptsOnlyAStatusLineOf101) {
    // Only Switch101 is expected to connect; every other reply, including a 101 that appears only
    // inside a header, must make ws_connect return false.
    struct Case {
        Handshake reply;
        bool expected;
    } cases[] = {
        {Handshake::Switch101, true},        {Handshake::Refuse403, false},   {Handshake::Garbage, false},
        {Handshake::Only101InHeader, false}, {Handshake::Oversized, false},   {Handshake::CloseAtOnce, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.reply));
        FakeDevtoolsPeer peer(c.reply);
        ASSERT_TRUE(peer.listening());
        sock_t sock = mv::INVALID_SOCK;
        EXPECT_EQ(mv::ws_connect(&sock, peer.port(), "/devtools/page/ABC"), c.expected);
        EXPECT_NE(sock, mv::INVALID_SOCK);  // connected, whatever the reply
        ASSERT_TRUE(peer.wait_connected());
        // The request is checked for every reply, refused ones included, because it is written
        // before any reply is read.
        EXPECT_EQ(peer.upgrade_request(),
                  "GET /devtools/page/ABC HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) +
                      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: TW9ydmFsaXghIE1WOTg=\r\n"
                      "Sec-WebSocket-Version: 13\r\n\r\n");
        // Each case closes its socket before the next peer is made.
        mv::sock_close(sock);
    }
}

TEST(WsConnect, GivesUpOnAPeerThatNeverAnswers) {
    FakeDevtoolsPeer peer(Handshake::Silent);
    sock_t sock = mv::INVALID_SOCK;
    auto result = std::async(std::launch::async,
                             [&] { return mv::ws_connect(&sock, peer.port(), FakeDevtoolsPeer::ws_path()); });
    // The 30 s bound means ws_connect needs its own shorter limit on waiting for the reply;
    // otherwise the test fails here instead of hanging.
    const bool ended = result.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!ended) {
        mv::sock_shutdown(sock);  // read only to free the test after a failure
        result.wait();
    }
    // Asserted only after the forced shutdown, so a failure returns instead of blocking in the
    // destructor of the async future.
    ASSERT_TRUE(ended);
    EXPECT_FALSE(result.get());
    mv::sock_close(sock);
}

TEST(WsConnect, NothingListeningLeavesNoSocket) {
    int32_t port;
    {
        // The peer's destructor stops listening when this scope ends, which leaves a port with
        // nothing behind it.
        FakeDevtoolsPeer gone;  // a port that was free a moment ago
        port = gone.port();
    }
    // Preset to a non-invalid value to show that a failed connect writes INVALID_SOCK instead of
    // leaving sock untouched.
    sock_t sock = 5;
    EXPECT_FALSE(mv::ws_connect(&sock, port, "/devtools/page/X"));
    EXPECT_EQ(sock, mv::INVALID_SOCK);
}

TEST(WsConnect, AFrameSentWithTheReplyIsLeftForTheReceiver) {
    FakeDevtoolsPeer peer;
    // These frame bytes travel in the same write as the 101 reply, so ws_connect must not swallow
    // them while reading the handshake.
    peer.set_after_handshake(mvtest::encode_ws_frame(frame(1, "{\"first\":1}")));
    sock_t sock = mv::INVALID_SOCK;
    ASSERT_TRUE(mv::ws_connect(&sock, peer.port(), FakeDevtoolsPeer::ws_path()));
    std::mutex m;
    std::string out;
    EXPECT_TRUE(mv::ws_receive(&sock, out, m));
    EXPECT_EQ(out, "{\"first\":1}");
    mv::sock_close(sock);
}

// ---- Reading ----

WsFrame with_form(WsFrame f, int form) {
    // Forces the 16- or 64-bit length encoding even for a payload short enough for the 7-bit one;
    // the receiver must accept either.
    f.length_form = form;
    return f;
}
WsFrame masked(WsFrame f) {
    f.masked = true;
    return f;
}
WsFrame announcing(WsFrame f, int64_t n) {
    // Writes n into the header without sending n payload bytes, so the receive has to refuse on
    // the announced length alone.
    f.announced = n;
    f.length_form = 64;
    return f;
}

TEST(WsReceive, ReadsOneMessagePerCallOrFails) {
    // 70000 is over 65535 and needs the 64-bit length, while 300 is over 125 and needs the 16-bit
    // one.
    const std::string big(70000, 'b');
    const std::string mid(300, 'm');
    struct Case {
        const char* name;
        std::vector<WsFrame> frames;
        bool expected;
        std::string message;
    } cases[] = {
        {"text", {frame(1, "{\"a\":1}")}, true, "{\"a\":1}"},
        {"empty text", {frame(1, "")}, true, ""},
        {"binary", {frame(2, std::string("\0\1\2", 3))}, true, std::string("\0\1\2", 3)},
        {"16-bit length", {frame(1, mid)}, true, mid},
        {"64-bit length", {frame(1, big)}, true, big},
        {"64-bit form for a short payload", {with_form(frame(1, "short"), 64)}, true, "short"},
        {"16-bit form for a short payload", {with_form(frame(1, "short"), 16)}, true, "short"},
        {"masked", {masked(frame(1, "masked text"))}, true, "masked text"},
        {"masked 16-bit", {masked(frame(1, mid))}, true, mid},
        {"fragments", {frame(1, "ab", false), frame(0, "cd", false), frame(0, "ef")}, true, "abcdef"},
        {"ping between fragments",
         {frame(1, "ab", false), frame(9, "hi"), frame(0, "cd", false), frame(0, "ef")},
         true,
         "abcdef"},
        {"pong and reserved opcodes skipped", {frame(10, "x"), frame(3, "y"), frame(11, "z"), frame(1, "t")}, true, "t"},
        {"close", {frame(8, "")}, false, ""},
        {"close with a payload", {frame(8, bytes({0x03, 0xE8}) + "bye")}, false, ""},
        {"close inside a fragmented message", {frame(1, "ab", false), frame(8, "")}, false, ""},
        {"frame announcing more than the cap", {announcing(frame(1, ""), int64_t(mv::kWsMaxMessage) + 1)}, false, ""},
        {"frame announcing 2^63", {announcing(frame(1, ""), INT64_MAX)}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connected conn;
        ASSERT_TRUE(conn.ok);
        auto& result = conn.receive_async();
        // The frames are sent after the receive starts, because writing a large frame may block
        // until the client reads.
        for (const WsFrame& f : c.frames) ASSERT_TRUE(conn.peer.send_frame(f));
        // Each case gets 10 s; a receive that stalls fails the case instead of hanging the run.
        ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(result.get(), c.expected);
        if (c.expected) {
            EXPECT_EQ(conn.out, c.message);
        }
    }
}

TEST(WsReceive, FailsWhenTheConnectionEndsInsideAFrame) {
    // Each entry stops partway through something; for example 0x85 announces a masked 5-byte
    // payload but only 2 of the 4 key bytes follow, and {0x81, 10} promises 10 bytes but only 5
    // follow.
    const std::string cut[] = {
        bytes({0x81}),                                   // inside the header
        bytes({0x81, 126, 0x01}),                        // inside the 16-bit length
        bytes({0x81, 127, 0, 0, 0}),                     // inside the 64-bit length
        bytes({0x81, 0x85, 1, 2}),                       // inside the masking key
        bytes({0x81, 10}) + "short",                     // inside the payload
        mvtest::encode_ws_frame(frame(1, "ab", false)),  // a message without its last fragment
    };
    for (const std::string& bytes_sent : cut) {
        Connected conn;
        ASSERT_TRUE(conn.ok);
        auto& result = conn.receive_async();
        ASSERT_TRUE(conn.peer.send_raw(bytes_sent));
        // Closing after the partial bytes makes the receive reach the end of the stream mid-frame
        // instead of waiting forever.
        conn.peer.close_connection();
        ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_FALSE(result.get());
    }
}

TEST(WsReceive, AnswersAPingWithAMaskedPongOfTheSamePayload) {
    Connected conn;
    ASSERT_TRUE(conn.ok);
    auto& result = conn.receive_async();
    ASSERT_TRUE(conn.peer.send_frame(frame(9, "ping-data")));
    WsFrame pong;
    // The pong is written by the receive thread while it keeps waiting for a data message.
    ASSERT_TRUE(conn.peer.read_frame(pong));
    EXPECT_EQ(pong.opcode, 10);
    EXPECT_TRUE(pong.fin);
    EXPECT_TRUE(pong.masked);
    // The same fixed key that ws_client_frame puts on every frame it writes (see the WsClientFrame
    // test).
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pong.key), 4), "UB15");
    EXPECT_EQ(pong.payload, "ping-data");
    // The receive is still waiting for a data message.
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    ASSERT_TRUE(conn.peer.send_text("after"));
    EXPECT_TRUE(result.get());
    EXPECT_EQ(conn.out, "after");
}

TEST(WsReceive, NoSocketFailsAtOnce) {
    sock_t none = mv::INVALID_SOCK;
    std::mutex m;
    std::string out = "stale";
    // With no socket the call returns false and also clears out, so no stale text survives a
    // failed receive.
    EXPECT_FALSE(mv::ws_receive(&none, out, m));
    EXPECT_EQ(out, "");
}

TEST(WsReceive, ReadsConsecutiveMessagesInOrder) {
    Connected conn;
    ASSERT_TRUE(conn.ok);
    std::string all;
    for (int i = 0; i < 5; i++) all += mvtest::encode_ws_frame(frame(1, "m" + std::to_string(i)));
    // The five frames arrive in one write, so bytes belonging to later frames must still be there
    // for the following calls.
    ASSERT_TRUE(conn.peer.send_raw(all));  // one write, several frames
    for (int i = 0; i < 5; i++) {
        std::string out;
        ASSERT_TRUE(mv::ws_receive(&conn.sock, out, conn.send_mutex));
        EXPECT_EQ(out, "m" + std::to_string(i));
    }
}

// The cap holds for one frame and for the sum of a message's fragments; a
// message of exactly the cap is read whole.
TEST(WsReceive, CapsTheSumOfAMessagesFragments) {
    const uint64_t cap = mv::kWsMaxMessage;
    struct Case {
        const char* name;
        std::vector<uint64_t> fragments;
        bool expected;
    } cases[] = {
        {"one frame at the cap", {cap}, true},
        {"two fragments at the cap", {cap / 2, cap / 2}, true},
        {"two fragments one byte over", {cap / 2, cap / 2 + 1}, false},
        {"many small fragments over the cap", {cap / 4, cap / 4, cap / 4, cap / 4, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connected conn;
        ASSERT_TRUE(conn.ok);
        auto& result = conn.receive_async();
        // The sender runs on its own thread because the peer can block writing a fragment that the
        // client has already refused to read.
        auto sender = std::async(std::launch::async, [&] {
            for (size_t i = 0; i < c.fragments.size(); i++) {
                // The first fragment is text (1) and the rest are continuations (0), and only the
                // last one has the final flag; with two fragments of cap/2 and cap/2 + 1 the sum
                // is cap + 1, one byte over.
                WsFrame f = frame(i == 0 ? 1 : 0, std::string(c.fragments[i], 'x'), i + 1 == c.fragments.size());
                if (!conn.peer.send_frame(f)) return;
            }
        });
        const bool ready = result.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        EXPECT_TRUE(ready);
        if (ready) {
            const bool ok = result.get();
            EXPECT_EQ(ok, c.expected);
            if (ok) {
                EXPECT_EQ(conn.out.size(), cap);
            }
        }
        // Shutdown, then closing the peer, frees a sender stuck mid-write, and only then is it
        // waited for.
        mv::sock_shutdown(conn.sock);  // a sender stuck on a refused fragment gives up
        conn.peer.close_connection();
        sender.wait();
    }
}

// close() shuts the socket down from its own thread to end the event loop's
// blocked receive, whatever became of the browser.
TEST(WsReceive, AShutdownFromAnotherThreadEndsABlockedReceive) {
    for (bool mid_message : {false, true}) {
        Connected conn;
        ASSERT_TRUE(conn.ok);
        auto& result = conn.receive_async();
        // In the second pass the receive is already holding half of a fragmented message when the
        // shutdown comes.
        if (mid_message) {
            ASSERT_TRUE(conn.peer.send_frame(frame(1, "half", false)));
        }
        // The 100 ms timeout shows the receive really is blocked before the shutdown arrives.
        EXPECT_EQ(result.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
        mv::sock_shutdown(conn.sock);
        ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_FALSE(result.get());
    }
}

// ---- Writing ----

TEST(WsClientFrame, UsesTheShortestLengthFormAndTheFixedMask) {
    // The cases sit on the edges of the length encodings: 125 fits in 7 bits (0x80|125 = 0xFD),
    // 126 needs 0xFE plus the 16-bit value 0x007E, 65535 is the largest 16-bit length, and 65536
    // needs 0xFF plus the 8-byte big-endian value 0x10000; the 0x80 bit is the mask flag.
    struct Case {
        size_t n;
        std::string header;  // bytes before the masking key
    } cases[] = {
        {0, bytes({0x81, 0x80})},
        {125, bytes({0x81, 0xFD})},
        {126, bytes({0x81, 0xFE, 0x00, 0x7E})},
        {65535, bytes({0x81, 0xFE, 0xFF, 0xFF})},
        {65536, bytes({0x81, 0xFF, 0, 0, 0, 0, 0, 1, 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        std::string payload(c.n, '\0');
        // A repeating alphabet instead of a constant byte, so a key applied at the wrong offset
        // shows up as a wrong letter.
        for (size_t i = 0; i < c.n; i++) payload[i] = static_cast<char>('a' + i % 26);
        const std::string f = mv::ws_client_frame(1, payload);
        ASSERT_EQ(f.size(), c.header.size() + 4 + c.n);
        EXPECT_EQ(f.substr(0, c.header.size()), c.header);
        EXPECT_EQ(f.substr(c.header.size(), 4), "UB15");
        // XOR-ing byte i with key byte i % 4 must give back the payload.
        for (size_t i = 0; i < c.n; i++)
            ASSERT_EQ(static_cast<char>(f[c.header.size() + 4 + i] ^ "UB15"[i % 4]), payload[i]) << i;
    }
}

TEST(WsSendText, ThePeerReadsTheTextBackAndCanAnswerIt) {
    Connected conn;
    ASSERT_TRUE(conn.ok);
    // The sizes 5, 200 and 70000 exercise the 7-bit, 16-bit and 64-bit length forms in turn.
    for (size_t n : {size_t(5), size_t(200), size_t(70000)}) {
        const std::string text(n, 'q');
        ASSERT_TRUE(mv::ws_send_text(conn.sock, conn.send_mutex, text));
        WsFrame f;
        ASSERT_TRUE(conn.peer.read_frame(f));
        EXPECT_EQ(f.opcode, 1);
        EXPECT_TRUE(f.fin);
        EXPECT_TRUE(f.masked);
        EXPECT_EQ(f.payload, text);
    }
}

TEST(WsSendText, FailsOnAClosedConnection) {
    Connected conn;
    ASSERT_TRUE(conn.ok);
    // After the shutdown no write can succeed, so ws_send_text has to report the failure.
    mv::sock_shutdown(conn.sock);
    EXPECT_FALSE(mv::ws_send_text(conn.sock, conn.send_mutex, "{}"));
}

TEST(WsSendText, FramesFromSeveralThreadsNeverInterleave) {
    Connected conn;
    ASSERT_TRUE(conn.ok);
    constexpr int kThreads = 4, kEach = 100;
    // Atomic so that the 400 commands take the distinct ids 10 to 409 across the threads.
    std::atomic<int32_t> next_id{10};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; i++) {
                // The pad length, 100 + 97t + i, gives each thread frames of different sizes, so
                // interleaved writes would break the frame boundaries.
                nlohmann::json params = {{"pad", std::string(100 + 97 * t + i, 'p')}};
                // The result is not checked here; a lost or garbled frame shows up in the reads
                // below.
                mv::ws_send_text(conn.sock, conn.send_mutex,
                                 mv::devtools_command_text(next_id++, "Input.dispatchKeyEvent", params));
            }
        });
    for (auto& t : threads) t.join();
    std::set<int> ids;
    for (int i = 0; i < kThreads * kEach; i++) {
        WsFrame f;
        ASSERT_TRUE(conn.peer.read_frame(f));
        // Parsed without exceptions; a frame mixed from two writes parses as a discarded value
        // rather than an object, so the assert below catches it.
        const auto j = nlohmann::json::parse(f.payload, nullptr, false);
        ASSERT_TRUE(j.is_object()) << f.payload.substr(0, 80);
        ids.insert(j["id"].get<int>());
    }
    // 400 distinct ids starting at 10 means no command was lost or duplicated.
    EXPECT_EQ(ids.size(), size_t(kThreads * kEach));
    EXPECT_EQ(*ids.begin(), 10);
}

// ---- Command text ----

TEST(DevtoolsCommandText, IsCompactSortedAndNeverThrows) {
    using nlohmann::json;
    // The expected texts show sorted keys with no spaces, a null params written as {}, and each
    // invalid byte (or each byte of an encoded surrogate) replaced by the same three-byte
    // sequence.
    struct Case {
        int32_t id;
        std::string method;
        json params;
        std::string expected;
    } cases[] = {
        {10, "Browser.getVersion", json::object(), R"({"id":10,"method":"Browser.getVersion","params":{}})"},
        {11, "Page.enable", json(), R"({"id":11,"method":"Page.enable","params":{}})"},
        {12, "Emulation.setDeviceMetricsOverride",
         {{"width", 1024}, {"height", 768}, {"deviceScaleFactor", 1}, {"mobile", false}},
         R"({"id":12,"method":"Emulation.setDeviceMetricsOverride","params":{"deviceScaleFactor":1,"height":768,"mobile":false,"width":1024}})"},
        {13, "Page.navigate", {{"url", "https://exempel.se/s\xC3\xB6k?q=\"a b\""}},
         "{\"id\":13,\"method\":\"Page.navigate\",\"params\":{\"url\":\"https://exempel.se/s\xC3\xB6k?q=\\\"a b\\\"\"}}"},
        {-5, "Input.insertText", {{"text", std::string("a\xFF" "b\xC3")}},
         "{\"id\":-5,\"method\":\"Input.insertText\",\"params\":{\"text\":\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"}}"},
        {14, std::string("Bad\xC0"), json::object(), "{\"id\":14,\"method\":\"Bad\xEF\xBF\xBD\",\"params\":{}}"},
        {15, "Input.insertText", {{"text", std::string("\xED\xA0\x80")}},  // an encoded surrogate
         "{\"id\":15,\"method\":\"Input.insertText\",\"params\":{\"text\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // By default nlohmann's dump throws on invalid UTF-8, so these cases check that the text
        // is produced with the bad bytes replaced instead.
        EXPECT_EQ(mv::devtools_command_text(c.id, c.method, c.params), c.expected);
    }
}

}  // namespace
