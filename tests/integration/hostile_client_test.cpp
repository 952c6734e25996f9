// The real mvhost program against clients a hostile network neighbour could
// run: connections that never finish their hello, key guessing from one
// address while others connect, and clients that vanish without a word
// (their packets dropped inside a network namespace of this test's own).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/session.h"
#include "host/util.h"
#include "proto/protocol.h"
#include "support/proto_client.h"

namespace {

using mvtest::Msg;
using mvtest::ProtoClient;

const std::string EXE = MVHOST_PATH;
const std::string TIMED_OUT = "] Ingen hälsning från 127.0.0.1 inom 10 s, stänger anslutningen\n";
const std::string TIMED_OUT_TAIL = " inom 10 s, stänger anslutningen\n";

// A TCP connection to 127.0.0.1:port from the local address from (any
// address of 127.0.0.0/8 is this machine), so tests can play other peers.
mv::sock_t connect_from(const char* from, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return mv::INVALID_SOCK;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, from, &a.sin_addr);
    sockaddr_in b{};
    b.sin_family = AF_INET;
    b.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &b.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&b), sizeof b) != 0) {
        ::close(fd);
        return mv::INVALID_SOCK;
    }
    return static_cast<mv::sock_t>(fd);
}

std::vector<uint8_t> hello_bytes(const mvtest::Hello& h) {
    const std::vector<uint8_t> payload = mvtest::hello_payload(h);
    std::vector<uint8_t> bytes(proto::HEADER_SIZE + payload.size());
    proto::put_header(bytes.data(), static_cast<uint32_t>(payload.size()), proto::CL_HELLO);
    std::copy(payload.begin(), payload.end(), bytes.begin() + proto::HEADER_SIZE);
    return bytes;
}

// ---- Hello time-out ----

class SessionHello : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host.start(EXE, "[app1]\ntyp = test\n")) << host.output(); }
    mvtest::HostProcess host;
};

TEST_F(SessionHello, SilentConnectionsCannotKeepRealClientsOut) {
    // Every one of the sixteen slots taken by a connection that sends nothing
    // or part of a hello: four addresses, four connections each (the most
    // one address may hold before its hello).
    const std::vector<uint8_t> hello = hello_bytes(mvtest::Hello());
    const size_t parts[] = {0, 1, 4, 5, 40};
    const char* const from[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
    std::vector<std::unique_ptr<ProtoClient>> silent;
    for (int i = 0; i < 16; i++) {
        const mv::sock_t sock = connect_from(from[i % 4], host.port());
        ASSERT_NE(sock, mv::INVALID_SOCK);
        silent.push_back(std::make_unique<ProtoClient>(sock));
        const size_t part = parts[i % 5];
        if (part) {
            ASSERT_TRUE(silent.back()->send_raw(hello.data(), part));
        }
    }
    const uint64_t start = mv::now_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        ProtoClient probe(connect_from("127.0.0.5", host.port()));
        ASSERT_TRUE(probe.is_open());
        EXPECT_TRUE(probe.wait_closed(5000)) << "the slots were not all taken";
    }

    // A real client trying again and again is served within the time-out
    // plus a second.
    bool served = false;
    uint64_t served_after = 0;
    while (!served && mv::now_ms() - start < mv::HELLO_TIMEOUT_MS + 1000) {
        ProtoClient c(connect_from("127.0.0.5", host.port()));
        ASSERT_TRUE(c.is_open());
        served = c.handshake();
        if (served)
            served_after = mv::now_ms() - start;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(served) << host.output();
    EXPECT_GE(served_after + 100, static_cast<uint64_t>(mv::HELLO_TIMEOUT_MS)) << "closed before its time";
    for (auto& s : silent) EXPECT_TRUE(s->wait_closed(2000));
    EXPECT_TRUE(host.wait_output(TIMED_OUT_TAIL, 2000, 16));
    EXPECT_EQ(host.count_output(TIMED_OUT_TAIL), 16) << host.output();
    EXPECT_EQ(host.count_output(TIMED_OUT), 4) << host.output();
    std::printf("hello time-out: 16 silent connections, a real client served after %llu ms\n",
                static_cast<unsigned long long>(served_after));
}

// Keeps count connections from one address open that never send a byte,
// and opens a new one as soon as the host closes one, until stopped. A
// pause of a few ms before each reopening leaves the rate at thousands a
// second without starving the tests that run beside this one.
class SilentFlood {
public:
    SilentFlood(const char* from, int port, int count) {
        for (int i = 0; i < count; i++) threads_.emplace_back([this, from, port] { run(from, port); });
    }
    ~SilentFlood() { stop(); }
    void stop() {
        stop_ = true;
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
    }
    int64_t opened() const { return opened_.load(); }

private:
    void run(const char* from, int port) {
        while (!stop_) {
            const mv::sock_t sock = connect_from(from, port);
            if (sock == mv::INVALID_SOCK) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            opened_++;
            ProtoClient c(sock);
            while (!stop_ && !c.wait_closed(100)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> opened_{0};
    std::vector<std::thread> threads_;
};

TEST_F(SessionHello, OneAddressOfSilentConnectionsCannotKeepOthersOut) {
    SilentFlood flood("127.0.0.1", host.port(), 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // Another address tries every 2 s for long enough to see the flood's
    // held connections time out and come back.
    const int tries = 8;
    int served = 0;
    uint64_t longest = 0;
    for (int i = 0; i < tries; i++) {
        const uint64_t at = mv::now_ms();
        ProtoClient c(connect_from("127.0.0.2", host.port()));
        Msg m;
        mvtest::Config cfg;
        if (c.is_open() && c.send_hello(mvtest::Hello()) && c.read(m, 3000) && mvtest::parse_config(m, cfg)) served++;
        const uint64_t took = mv::now_ms() - at;
        longest = std::max(longest, took);
        c.close();
        std::this_thread::sleep_for(std::chrono::milliseconds(at + 2000 - std::min(mv::now_ms(), at + 2000)));
    }
    flood.stop();
    EXPECT_GE(served * 10, tries * 8) << host.output();
    EXPECT_LE(longest, 3000u);
    // The connections over the cap were closed at once and logged at a
    // bounded rate; the flood's held ones timed out.
    const int refusal_lines = host.count_output("] För många anslutningar utan hälsning, nekar 127.0.0.1");
    EXPECT_GE(refusal_lines, 1) << host.output();
    EXPECT_LE(refusal_lines, 3) << host.output();
    EXPECT_GE(flood.opened(), 100) << "the flood did not reopen its closed connections";
    EXPECT_TRUE(host.wait_output(TIMED_OUT, 2000, 4)) << host.output();
    std::printf("silent flood: 20 reconnecting connections from one address (%lld opened in %d s), "
                "another address served %d of %d tries, longest wait %llu ms, %d refusal lines\n",
                static_cast<long long>(flood.opened()), tries * 2, served, tries,
                static_cast<unsigned long long>(longest), refusal_lines);
}

TEST_F(SessionHello, SlowButCompleteHelloInsideTheTimeOutIsAccepted) {
    const std::vector<uint8_t> hello = hello_bytes(mvtest::Hello());
    ProtoClient c;
    ASSERT_TRUE(c.connect(host.port()));
    // The hello in nine pieces over about eight and a half seconds.
    const size_t step = (hello.size() + 8) / 9;
    for (size_t at = 0; at < hello.size(); at += step) {
        if (at) std::this_thread::sleep_for(std::chrono::milliseconds(1050));
        ASSERT_TRUE(c.send_raw(hello.data() + at, std::min(step, hello.size() - at)));
    }
    Msg m;
    mvtest::Config cfg;
    ASSERT_TRUE(c.read(m) && mvtest::parse_config(m, cfg)) << host.output();
    ASSERT_TRUE(c.wait_for(proto::SRV_STATE, m));
    // Once the hello is in, silence is fine: no receive time-out any more.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    ASSERT_TRUE(c.send_ping(7));
    EXPECT_TRUE(c.wait_for(proto::SRV_PONG, m));
    EXPECT_EQ(host.count_output("Ingen hälsning"), 0) << host.output();
}

// ---- Short sessions ----

TEST(ShortSessions, ThousandsThatCloseAfterTheirHelloAddFewLogLines) {
    mvtest::HostProcess host;
    ASSERT_TRUE(host.start(EXE, "[app1]\ntyp = test\nbredd = 320\nhojd = 240\n")) << host.output();
    const size_t lines_before = host.output().size();
    auto lines_since = [&](size_t from) {
        const std::string out = host.output();
        return static_cast<int>(std::count(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(), '\n'));
    };

    // Each session is served (its SRV_CONFIG read) before the next starts;
    // a connection the host turns away while earlier sessions are still
    // ending is tried again.
    const int sessions = 2000;
    int served = 0, refused = 0;
    mvtest::Hello h;
    h.name = "kort";
    const uint64_t start = mv::now_ms();
    while (served < sessions && refused < sessions) {
        ProtoClient c;
        ASSERT_TRUE(c.connect(host.port()));
        Msg m;
        mvtest::Config cfg;
        if (c.send_hello(h) && c.read(m, 5000) && mvtest::parse_config(m, cfg))
            served++;
        else
            refused++;
    }
    const uint64_t took = mv::now_ms() - start;
    ASSERT_EQ(served, sessions) << host.output();
    const size_t after_flood = host.output().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int flood_lines = lines_since(lines_before);
    EXPECT_LE(flood_lines, 60) << host.output();
    EXPECT_GE(host.count_output("] Sessioner från 127.0.0.1 som slutade utan app: "), 1) << host.output();

    // A normal session from the same address still logs its start and its end.
    ProtoClient normal;
    ASSERT_TRUE(normal.connect(host.port()));
    h.name = "vanlig";
    ASSERT_TRUE(normal.handshake(h));
    ASSERT_TRUE(normal.send_launch(1));
    Msg m;
    ASSERT_TRUE(normal.wait_for(proto::SRV_FRAME, m));
    normal.close();
    EXPECT_TRUE(host.wait_output("] Frånkopplad: vanlig\n")) << host.output().substr(after_flood);
    EXPECT_EQ(host.count_output("] Ansluten: vanlig (127.0.0.1) "), 1) << host.output().substr(after_flood);
    EXPECT_EQ(host.count_output("] vanlig: startar "), 1) << host.output().substr(after_flood);
    std::printf("short sessions: %d hello-then-close sessions in %llu ms (%d tries turned away) added %d log lines\n",
                sessions, static_cast<unsigned long long>(took), refused, flood_lines);
}

// ---- Key guessing ----

class SessionKeyGuess : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host.start(EXE, "[server]\nnyckel = 4711\n[app1]\ntyp = test\n")) << host.output(); }

    // Hello with key from address from; the time until the host answered
    // the key (the wrong-key text, or the app list of a right key) in ms, -1
    // when the host closed the connection without answering it.
    int64_t try_key(const char* from, const std::string& key) {
        mv::sock_t s = connect_from(from, host.port());
        EXPECT_NE(s, mv::INVALID_SOCK);
        ProtoClient c(s);
        mvtest::Hello h;
        h.key = key;
        const uint64_t start = mv::now_ms();
        if (!c.send_hello(h)) return -1;
        Msg m;
        if (!c.read(m, 70000) || m.type != proto::SRV_CONFIG) return -1;
        if (!c.read(m, 70000)) return -1;
        const bool answered = m.type == proto::SRV_TEXT || m.type == proto::SRV_APPLIST;
        return answered ? static_cast<int64_t>(mv::now_ms() - start) : -1;
    }

    mvtest::HostProcess host;
};

TEST_F(SessionKeyGuess, RepeatedWrongKeysWaitLongerWithoutSlowingOthers) {
    // Wait before each answer to one address, right key last.
    const struct {
        const char* key;
        int64_t at_least, below;
    } tries[] = {
        {"0000", 0, 900},     // a typing mistake costs nothing
        {"0001", 0, 900},     // the second wrong key is answered, the next one waits
        {"0002", 900, 1900},  // 1 s
        {"0003", 1900, 2900}, // 2 s
        {"4711", 3900, 4900}, // 4 s, then the right key clears the address
        {"0004", 0, 900},
    };
    for (const auto& t : tries) {
        SCOPED_TRACE(t.key);
        const int64_t took = try_key("127.0.0.1", t.key);
        EXPECT_GE(took, t.at_least);
        EXPECT_LT(took, t.below);
    }
    EXPECT_EQ(host.count_output("] Upprepade fel nycklar från 127.0.0.1"), 1) << host.output();
    // The log line follows the wrong-key text to the client.
    EXPECT_TRUE(host.wait_output("] testklient: fel nyckel\n", 5000, 5)) << host.output();
    EXPECT_EQ(host.count_output("] testklient: fel nyckel\n"), 5) << host.output();
}

TEST_F(SessionKeyGuess, OnlyTheGuessingAddressWaitsAndOnlyOneOfItsConnections) {
    for (const char* key : {"1", "2", "3"}) ASSERT_GE(try_key("127.0.0.1", key), 0);
    // 127.0.0.1 must now wait 2 s for its next check. One connection waits...
    std::thread waiting([&] {
        const int64_t took = try_key("127.0.0.1", "4");
        EXPECT_GE(took, 1500);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // ... a second one from the same address is turned away at once ...
    const uint64_t start = mv::now_ms();
    EXPECT_EQ(try_key("127.0.0.1", "5"), -1);
    EXPECT_LT(mv::now_ms() - start, 1000u);
    // ... and another address is served at once, right key or wrong.
    EXPECT_LT(try_key("127.0.0.2", "4711"), 900);
    EXPECT_LT(try_key("127.0.0.3", "9999"), 900);
    waiting.join();
    EXPECT_EQ(host.count_output("] Upprepade fel nycklar från"), 1) << host.output();
}

// ---- Vanished clients ----

// Sets the up flag of the loopback interface of the calling thread's network
// namespace.
bool loopback_up(bool up) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    if (ok) {
        if (up)
            req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
        else
            req.ifr_flags = static_cast<short>(req.ifr_flags & ~IFF_UP);
        ok = ioctl(fd, SIOCSIFFLAGS, &req) == 0;
    }
    ::close(fd);
    return ok;
}

TEST(KeepAlive, SessionSocketsHaveShortKeepAliveTimings) {
    ASSERT_TRUE(mv::net_init());
    // The host's options are seen from its side only; the same call on a
    // socket of our own shows what it sets.
    mv::sock_t listener = mv::tcp_listen(0);
    ASSERT_NE(listener, mv::INVALID_SOCK);
    ASSERT_TRUE(mv::sock_set_keepalive(listener, 30, 10, 3));
    const int fd = static_cast<int>(listener);
    const struct {
        int level, name, want;
    } opts[] = {
        {SOL_SOCKET, SO_KEEPALIVE, 1},      {IPPROTO_TCP, TCP_KEEPIDLE, 30},
        {IPPROTO_TCP, TCP_KEEPINTVL, 10},   {IPPROTO_TCP, TCP_KEEPCNT, 3},
        {IPPROTO_TCP, TCP_USER_TIMEOUT, 60000},
    };
    for (const auto& o : opts) {
        int value = -1;
        socklen_t len = sizeof value;
        ASSERT_EQ(getsockopt(fd, o.level, o.name, &value, &len), 0);
        EXPECT_EQ(value, o.want) << "option " << o.name;
    }
    EXPECT_FALSE(mv::sock_set_keepalive(listener, 0, 10, 3));
    mv::sock_close(listener);
}

// Inside a network namespace of its own (root only), the test's loopback
// interface is taken down under two live sessions, one on the home screen
// and one streaming, so every packet between them and the host is lost as
// with a client whose PC lost power. Both slots must free within about a
// minute (30 s idle, then 3 probes 10 s apart; 60 s for data in flight).
TEST(KeepAlive, VanishedClientsFreeTheirSlotsWithinAboutAMinute) {
    if (unshare(CLONE_NEWNET) != 0)
        GTEST_SKIP() << "cannot make a network namespace here (needs root): " << std::strerror(errno);
    ASSERT_TRUE(loopback_up(true));
    ASSERT_TRUE(mv::net_init());
    mvtest::HostProcess host;
    ASSERT_TRUE(host.start(EXE, "[app1]\ntyp = test\nbredd = 320\nhojd = 240\n")) << host.output();

    ProtoClient home, streaming;
    mvtest::Hello h;
    h.name = "hemma";
    ASSERT_TRUE(home.connect(host.port()));
    ASSERT_TRUE(home.handshake(h));
    h.name = "strömmar";
    ASSERT_TRUE(streaming.connect(host.port()));
    ASSERT_TRUE(streaming.handshake(h));
    ASSERT_TRUE(streaming.send_launch(1));
    Msg m;
    ASSERT_TRUE(streaming.wait_for(proto::SRV_FRAME, m));

    ASSERT_TRUE(loopback_up(false));
    const uint64_t start = mv::now_ms();
    const bool home_freed = host.wait_output("] Frånkopplad: hemma\n", 80000);
    const uint64_t home_after = mv::now_ms() - start;
    const bool streaming_freed = host.wait_output("] Frånkopplad: strömmar\n", 80000 - static_cast<int>(home_after));
    const uint64_t streaming_after = mv::now_ms() - start;
    EXPECT_TRUE(home_freed) << host.output();
    EXPECT_TRUE(streaming_freed) << host.output();
    EXPECT_GE(home_after, 29000u) << "keep-alive gave up before its idle time";
    std::printf("keep-alive: home-screen client freed after %llu ms, streaming client after %llu ms\n",
                static_cast<unsigned long long>(home_after), static_cast<unsigned long long>(streaming_after));
}

}  // namespace
