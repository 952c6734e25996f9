// The socket wrappers over real loopback connections: listen, connect,
// accept, whole-buffer sends and exact receives, closed peers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/util.h"

namespace {

// A listening socket on a port that was free, found by trying.
struct Listener {
    mv::sock_t sock = mv::INVALID_SOCK;
    int32_t port = 0;
    Listener() {
        std::random_device rd;
        for (int i = 0; i < 200 && sock == mv::INVALID_SOCK; i++) {
            port = 20000 + static_cast<int32_t>(rd() % 30000);
            sock = mv::tcp_listen(port);
        }
    }
    ~Listener() { mv::sock_close(sock); }
};

// Both ends of one loopback connection.
struct Pair {
    mv::sock_t a = mv::INVALID_SOCK;  // connecting side
    mv::sock_t b = mv::INVALID_SOCK;  // accepted side
    std::string peer;
    ~Pair() {
        mv::sock_close(a);
        mv::sock_close(b);
    }
};

class Sockets : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(mv::net_init()); }

    void connect_pair(Pair& p, const std::string& host = "127.0.0.1") {
        ASSERT_NE(listener.sock, mv::INVALID_SOCK) << "no free port found";
        p.a = mv::tcp_connect(host, listener.port, 3000);
        ASSERT_NE(p.a, mv::INVALID_SOCK);
        char peer[64];
        p.b = mv::tcp_accept(listener.sock, peer);
        ASSERT_NE(p.b, mv::INVALID_SOCK);
        p.peer = peer;
    }

    Listener listener;
};

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>((i * 131) ^ (i >> 11));
    return v;
}

TEST_F(Sockets, ConnectAcceptAndPeerText) {
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        Pair p;
        connect_pair(p, host);
        EXPECT_EQ(p.peer, "127.0.0.1");
    }
}

TEST_F(Sockets, LargeBufferArrivesWhole) {
    Pair p;
    connect_pair(p);
    // Larger than one 1 MiB send piece and than the socket buffers.
    const std::vector<uint8_t> data = pattern(3 * 1048576 + 123);
    bool sent = false;
    std::thread writer([&] { sent = mv::send_all(p.a, data.data(), data.size()); });
    std::vector<uint8_t> got(data.size());
    bool received = mv::recv_exact(p.b, got.data(), got.size());
    writer.join();
    EXPECT_TRUE(sent);
    ASSERT_TRUE(received);
    EXPECT_TRUE(got == data);
}

TEST_F(Sockets, ZeroLengthMakesNoCall) {
    // Any call on a socket that does not exist would fail.
    EXPECT_TRUE(mv::send_all(mv::INVALID_SOCK, nullptr, 0));
    EXPECT_TRUE(mv::recv_exact(mv::INVALID_SOCK, nullptr, 0));
}

TEST_F(Sockets, PeerClosing) {
    Pair p;
    connect_pair(p);
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(mv::send_all(p.b, five, sizeof five));
    mv::sock_close(p.b);
    p.b = mv::INVALID_SOCK;

    uint8_t buf[10];
    EXPECT_FALSE(mv::recv_exact(p.a, buf, sizeof buf));  // five bytes, then the close
    EXPECT_EQ(std::memcmp(buf, five, 5), 0);
    EXPECT_EQ(mv::recv_some(p.a, buf, sizeof buf), 0);

    // Writing to a gone peer fails instead of ending the process. The first
    // send may still be taken; the peer's reset makes a later one fail.
    // (Small pieces: Wine blocks for ever on a large send that meets the reset.)
    const std::vector<uint8_t> data = pattern(100);
    bool failed = false;
    for (int i = 0; i < 200 && !failed; i++) {
        failed = !mv::send_all(p.a, data.data(), data.size());
        if (!failed) mv::sleep_ms(5);
    }
    EXPECT_TRUE(failed);
}

TEST_F(Sockets, RecvExactUntilEndsAtItsDeadline) {
    const struct {
        const char* what;
        size_t sent;      // bytes the peer sends (of the 8 asked for)
        bool peer_closes;
        int64_t deadline; // ms from now
        bool ok, timed_out;
    } cases[] = {
        {"everything in time", 8, false, 2000, true, false},
        {"too few bytes before the deadline", 3, false, 300, false, true},
        {"nothing at all", 0, false, 200, false, true},
        {"peer closes before the deadline", 3, true, 5000, false, false},
        {"deadline already passed", 8, false, -1, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Pair p;
        connect_pair(p);
        const std::vector<uint8_t> data = pattern(8);
        if (c.sent) ASSERT_TRUE(mv::send_all(p.a, data.data(), c.sent));
        if (c.peer_closes) mv::sock_shutdown(p.a);
        const uint64_t start = mv::now_ms();
        uint8_t buf[8];
        bool timed_out = !c.timed_out;
        EXPECT_EQ(mv::recv_exact_until(p.b, buf, sizeof buf, start + c.deadline, &timed_out), c.ok);
        EXPECT_EQ(timed_out, c.timed_out);
        const uint64_t took = mv::now_ms() - start;
        if (c.timed_out && c.deadline > 0) EXPECT_GE(took + 1, static_cast<uint64_t>(c.deadline));
        EXPECT_LT(took, 4000u);
        if (c.ok) EXPECT_EQ(std::memcmp(buf, data.data(), 8), 0);
    }
}

TEST_F(Sockets, RecvSomeReturnsWhatOneCallGot) {
    Pair p;
    connect_pair(p);
    const uint8_t msg[3] = {7, 8, 9};
    ASSERT_TRUE(mv::send_all(p.a, msg, sizeof msg));
    uint8_t buf[16];
    int32_t n = mv::recv_some(p.b, buf, 1);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(buf[0], 7);
    EXPECT_TRUE(mv::recv_exact(p.b, buf, 2));
    EXPECT_EQ(buf[1], 9);
    EXPECT_LT(mv::recv_some(p.b, buf, -1), 0);
}

TEST_F(Sockets, ListenOnTakenPortFails) {
    ASSERT_NE(listener.sock, mv::INVALID_SOCK);
    EXPECT_EQ(mv::tcp_listen(listener.port), mv::INVALID_SOCK);
    // Only the low 16 bits reach the socket, so this is the same port.
    EXPECT_EQ(mv::tcp_listen(listener.port + 65536), mv::INVALID_SOCK);
}

TEST_F(Sockets, ConnectFailures) {
    ASSERT_NE(listener.sock, mv::INVALID_SOCK);
    int32_t port = listener.port;
    mv::sock_close(listener.sock);
    listener.sock = mv::INVALID_SOCK;
    EXPECT_EQ(mv::tcp_connect("127.0.0.1", port, 3000), mv::INVALID_SOCK);  // refused
    EXPECT_EQ(mv::tcp_connect("", port, 3000), mv::INVALID_SOCK);           // nothing to resolve
}

}  // namespace
