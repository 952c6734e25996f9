// Which captured pictures the stream thread hands to the scaler, and the
// stream thread itself on a loopback socket with a fake source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/config.h"
#include "host/session.h"
#include "host/source.h"
#include "host/stream.h"
#include "proto/protocol.h"
#include "support/proto_client.h"

namespace {

mv::CapturedFrame make(int w, int h, int stride, int format, size_t bytes) {
    mv::CapturedFrame f;
    f.width = w;
    f.height = h;
    f.stride = stride;
    f.format = format;
    f.pixels.assign(bytes, 0);
    return f;
}

TEST(StreamFrames, OnlyPicturesTheScalerCanReadAreUsed) {
    struct Case { const char* what; mv::CapturedFrame f; bool usable; };
    const Case cases[] = {
        {"BGRX exact", make(4, 3, 16, mv::PIXEL_BGRX, 48), true},
        {"RGB with padded rows, last row unpadded", make(4, 3, 16, mv::PIXEL_RGB, 16 * 2 + 12), true},
        {"zero width", make(0, 3, 16, mv::PIXEL_BGRX, 48), false},
        {"negative height", make(4, -1, 16, mv::PIXEL_BGRX, 48), false},
        {"stride shorter than a row", make(4, 3, 12, mv::PIXEL_BGRX, 48), false},
        {"negative stride", make(4, 3, -16, mv::PIXEL_BGRX, 48), false},
        {"buffer one byte short", make(4, 3, 16, mv::PIXEL_BGRX, 47), false},
        {"unknown format", make(4, 3, 16, 7, 48), false},
    };
    for (const Case& c : cases) EXPECT_EQ(mv::frame_is_usable(c.f), c.usable) << c.what;
}

// A source whose objects all live in one storage, as a freed source and the
// next one made often do: only its install tells a new object from the old.
// Each object delivers one grey picture, with a sequence number of its own.
class SameAddressSource : public mv::Source {
public:
    static void* operator new(size_t) { return storage; }
    static void operator delete(void*) {}
    SameAddressSource() : seq(++made) {}
    bool open(mv::Session&, const mv::AppCfg&, std::string&) override { return true; }
    bool get_frame(mv::CapturedFrame& f, uint64_t last_seq) override {
        if (last_seq == seq) return false;
        f.width = 64;
        f.height = 48;
        f.stride = 64 * 4;
        f.format = mv::PIXEL_BGRX;
        f.pixels.assign(64 * 48 * 4, 0x80);
        f.seq = seq;
        return true;
    }
    const uint64_t seq;
    static uint64_t made;
    alignas(std::max_align_t) static unsigned char storage[512];
};
uint64_t SameAddressSource::made = 0;
alignas(std::max_align_t) unsigned char SameAddressSource::storage[512];

TEST(StreamLoop, EveryNewlyInstalledSourceStartsWithAFullFrame) {
    static_assert(sizeof(SameAddressSource) <= sizeof SameAddressSource::storage, "storage too small");
    mv::net_init();
    mv::register_source("sameaddress", [](const mv::AppCfg&) { return new SameAddressSource(); });
    {
        std::lock_guard<std::mutex> lock(mv::server_config.apps_mutex);
        mv::AppCfg app;
        app.id = 1;
        app.name = "Samma";
        app.type = "sameaddress";
        mv::server_config.apps = {app};
    }
    const std::vector<uint8_t> launch = {1, 0};
    // Ways to replace the running source between two frame ticks.
    struct Case { const char* what; std::vector<uint8_t> types; };
    const Case cases[] = {
        {"launch over the running source", {proto::CL_LAUNCH}},
        {"menu, then launch", {proto::CL_MENU, proto::CL_LAUNCH}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mv::Session s;
        mv::sock_t host_side = mv::INVALID_SOCK, client_side = mv::INVALID_SOCK;
        ASSERT_TRUE(mvtest::loopback_pair(host_side, client_side));
        mvtest::ProtoClient client(client_side);
        s.sock = host_side;
        s.width = 64;
        s.height = 48;
        s.fps = 1;  // a tick a second: the replacement surely falls between two ticks
        mv::dispatch_message(s, proto::CL_LAUNCH, launch.data(), 2);
        std::thread stream(mv::stream_loop, std::ref(s));

        mvtest::Msg m;
        mvtest::FrameHeader fh;
        EXPECT_TRUE(client.wait_for(proto::SRV_FRAME, m) && mvtest::parse_frame(m, fh));
        EXPECT_EQ(1u, fh.id);
        EXPECT_EQ(1, fh.full);
        const mv::Source* first = s.source.get();
        for (uint8_t type : c.types) mv::dispatch_message(s, type, launch.data(), 2);
        EXPECT_EQ(first, s.source.get());  // another object in the same place
        fh = mvtest::FrameHeader();
        EXPECT_TRUE(client.wait_for(proto::SRV_FRAME, m, 3000) && mvtest::parse_frame(m, fh));
        EXPECT_EQ(2u, fh.id);
        EXPECT_EQ(1, fh.full);

        s.alive.exchange(false);
        stream.join();
        mv::stop_source(s);
        mv::sock_close(host_side);
    }
}

// One noisy picture, delivered once and never changed.
class StillSource : public mv::Source {
public:
    bool open(mv::Session&, const mv::AppCfg&, std::string&) override { return true; }
    bool get_frame(mv::CapturedFrame& f, uint64_t last_seq) override {
        if (last_seq == 1) return false;
        f.width = 128;
        f.height = 96;
        f.stride = 128 * 4;
        f.format = mv::PIXEL_BGRX;
        f.pixels.resize(128 * 96 * 4);
        uint32_t x = 12345;
        for (uint8_t& b : f.pixels) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
        f.seq = 1;
        return true;
    }
};

TEST(StreamLoop, StatisticsLineAfterTenSecondsShowsTheNameSafely) {
    // A still picture gives one frame, then only encode attempts that find
    // nothing; the first pass past ten seconds logs one frame and its bytes.
    mv::net_init();
    mv::Session s;
    mv::sock_t host_side = mv::INVALID_SOCK, client_side = mv::INVALID_SOCK;
    ASSERT_TRUE(mvtest::loopback_pair(host_side, client_side));
    mvtest::ProtoClient client(client_side);
    s.sock = host_side;
    s.width = 128;
    s.height = 96;
    s.name = "ny\nrad\x7f";  // control bytes from the client must not reach the log
    s.source.reset(new StillSource());

    testing::internal::CaptureStdout();
    const uint64_t start = mv::now_ms();
    std::thread stream(mv::stream_loop, std::ref(s));
    mvtest::Msg m;
    EXPECT_TRUE(client.wait_for(proto::SRV_FRAME, m));  // no ASSERT: the thread must be joined
    const size_t packet = m.payload.size() + proto::HEADER_SIZE;
    EXPECT_GT(packet, 10240u);  // so that the kB figure is not 0
    while (mv::now_ms() - start < 10600) mv::sleep_ms(50);
    s.alive.exchange(false);
    stream.join();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("] ny?rad?: 1 bilder/10 s, " + std::to_string(packet / 10240) + " kB/s\n"))
        << out;
    EXPECT_FALSE(client.read(m, 0)) << "only one frame for a still picture";
    mv::sock_close(host_side);
}

// Two noisy pictures, then no newer one.
class TwoPictureSource : public mv::Source {
public:
    bool open(mv::Session&, const mv::AppCfg&, std::string&) override { return true; }
    bool get_frame(mv::CapturedFrame& f, uint64_t last_seq) override {
        if (last_seq >= 2) return false;
        f.seq = last_seq + 1;
        f.width = 64;
        f.height = 48;
        f.stride = 64 * 4;
        f.format = mv::PIXEL_BGRX;
        f.pixels.resize(64 * 48 * 4);
        uint32_t x = static_cast<uint32_t>(f.seq);
        for (uint8_t& b : f.pixels) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
        return true;
    }
};

TEST(StreamLoop, TilesSentLossyAreRefreshedOnceThePictureStaysTheSame) {
    // In mode 2 the changed picture goes out lossy; with no newer picture the
    // stream thread encodes the same one again and the refresh follows.
    mv::net_init();
    const int32_t quality = mv::server_config.quality;
    mv::server_config.quality = 2;
    mv::Session s;
    mv::sock_t host_side = mv::INVALID_SOCK, client_side = mv::INVALID_SOCK;
    ASSERT_TRUE(mvtest::loopback_pair(host_side, client_side));
    mvtest::ProtoClient client(client_side);
    s.sock = host_side;
    s.width = 64;
    s.height = 48;
    s.source.reset(new TwoPictureSource());
    std::thread stream(mv::stream_loop, std::ref(s));

    struct Want { uint8_t full; int kind; };
    const Want wants[] = {{1, proto::TILE_RAW}, {0, proto::TILE_BLOCK4}, {0, proto::TILE_RAW}};
    uint32_t id = 0;
    for (const Want& w : wants) {
        SCOPED_TRACE(testing::Message() << "frame " << id + 1);
        mvtest::Msg m;
        mvtest::FrameHeader fh;
        std::vector<uint8_t> tiles;
        EXPECT_TRUE(client.wait_for(proto::SRV_FRAME, m) && mvtest::parse_frame(m, fh) &&
                    mvtest::inflate_frame(m, tiles));
        EXPECT_EQ(++id, fh.id);
        EXPECT_EQ(w.full, fh.full);
        EXPECT_EQ(std::vector<uint8_t>(48, static_cast<uint8_t>(w.kind)),
                  std::vector<uint8_t>(tiles.begin(), tiles.begin() + std::min<size_t>(48, tiles.size())));
        const uint8_t ack[4] = {static_cast<uint8_t>(fh.id), 0, 0, 0};
        mv::dispatch_message(s, proto::CL_FRAME_ACK, ack, 4);
    }
    s.alive.exchange(false);
    stream.join();
    mv::server_config.quality = quality;
    mv::sock_close(host_side);
}

}  // namespace
