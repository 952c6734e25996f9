// The picture and sound stream of a session with the real mvhost program:
// frame ids without gaps, forced full frames per new source, flow control
// with a client that does not acknowledge, sound in the asked format, and
// the decoded picture against what the test app draws.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "host/util.h"
#include "proto/protocol.h"
#include "support/proto_client.h"

namespace {

using mvtest::Msg;
using mvtest::ProtoClient;

const std::string EXE = MVHOST_PATH;

// The test app at the stream's own size, so its pixels reach the client
// unfiltered (each channel shifted right by 3).
const std::string INI =
    "[server]\n"
    "max_fps = 30\n"
    "[app1]\n"
    "namn = Testbild\n"
    "typ = test\n"
    "bredd = 640\n"
    "hojd = 480\n";

constexpr int W = 640, H = 480;

uint16_t rgb(int r, int g, int b) { return static_cast<uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)); }

const uint16_t SQUARE_ORANGE = rgb(255, 80, 0);
const uint16_t SQUARE_YELLOW = rgb(255, 255, 0);
const uint16_t DISC = rgb(0, 255, 255);

class Stream : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host.start(EXE, INI)) << host.output(); }

    // Handshake and launch of the test app; returns with the client in mode 1.
    void launch(ProtoClient& c, const mvtest::Hello& h = mvtest::Hello()) {
        ASSERT_TRUE(c.connect(host.port()));
        ASSERT_TRUE(c.handshake(h));
        ASSERT_TRUE(c.send_launch(1));
        Msg m;
        mvtest::State st;
        ASSERT_TRUE(c.wait_for(proto::SRV_STATE, m));
        ASSERT_TRUE(mvtest::parse_state(m, st));
        ASSERT_EQ(st.mode, 1);
    }

    // The next frame, acknowledged at once when ack is set.
    static bool next_frame(ProtoClient& c, Msg& m, mvtest::FrameHeader& fh, bool ack = true) {
        if (!c.wait_for(proto::SRV_FRAME, m) || !mvtest::parse_frame(m, fh)) return false;
        if (ack) c.send_ack(fh.id);
        return true;
    }

    mvtest::HostProcess host;
};

TEST_F(Stream, FrameIdsRunWithoutGapsAcrossSourcesAndEachSourceStartsFull) {
    ProtoClient c;
    launch(c);
    Msg m;
    mvtest::FrameHeader fh;
    uint32_t expect = 1;
    for (int i = 0; i < 10; i++, expect++) {
        ASSERT_TRUE(next_frame(c, m, fh));
        EXPECT_EQ(fh.id, expect);
        EXPECT_EQ(fh.full, i == 0 ? 1 : 0) << "frame " << fh.id;
        EXPECT_EQ(fh.width, W);
        EXPECT_EQ(fh.height, H);
    }
    // Back to the list and a new source: the ids go on, the first is full again.
    c.send_menu();
    ASSERT_TRUE(c.send_launch(1));
    ASSERT_TRUE(c.wait_for(proto::SRV_STATE, m));  // mode 0 after the menu
    ASSERT_TRUE(c.wait_for(proto::SRV_STATE, m));  // mode 1 after the launch
    bool seen_full = false;
    for (int i = 0; i < 5 && !seen_full; i++, expect++) {
        ASSERT_TRUE(next_frame(c, m, fh));
        EXPECT_EQ(fh.id, expect);
        seen_full = fh.full == 1;
    }
    EXPECT_TRUE(seen_full);
}

TEST_F(Stream, FirstFrameShowsTheTestPictureExactly) {
    ProtoClient c;
    launch(c);
    Msg m;
    mvtest::FrameHeader fh;
    ASSERT_TRUE(next_frame(c, m, fh));
    ASSERT_EQ(fh.full, 1);
    std::vector<uint16_t> px;
    ASSERT_TRUE(mvtest::decode_frame(m, px));
    ASSERT_EQ(px.size(), size_t(W) * H);

    // The top band and the checkerboard do not depend on time; only the
    // moving square may cover them.
    int square = 0, wrong = 0;
    for (int y = 0; y < 2 * H / 3; y++) {
        for (int x = 0; x < W; x++) {
            uint16_t want;
            if (y < H / 3)
                want = rgb(x * 255 / W, y * 765 / H, 128);
            else
                want = ((x ^ y) & 16) ? rgb(230, 230, 230) : rgb(30, 30, 30);
            const uint16_t got = px[y * W + x];
            if (got == SQUARE_ORANGE) square++;
            else if (got != want && wrong++ < 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << got << ", not " << want;
        }
    }
    EXPECT_EQ(wrong, 0);
    // The disc sits at its start position (512, 384) in the bottom band.
    EXPECT_EQ(px[384 * W + 512], DISC);
    EXPECT_NE(px[384 * W + 522], DISC);  // the radius is just under 10
    // The 200 x 200 square starts at most 280 rows down, so at least 40 of
    // its rows lie in the bands checked above.
    EXPECT_GE(square, 200 * 40);
}

TEST_F(Stream, InputReachesTheTestPicture) {
    ProtoClient c;
    launch(c);
    Msg m;
    mvtest::FrameHeader fh;
    std::vector<uint16_t> px;
    ASSERT_TRUE(next_frame(c, m, fh));
    ASSERT_TRUE(mvtest::decode_frame(m, px));

    // Move the disc into the top-left corner and hold a button: later
    // pictures show the disc there and the square yellow.
    c.send_mouse_abs(20, 20);
    c.send_button(1, true);
    bool disc = false, yellow = false;
    for (int i = 0; i < 60 && !(disc && yellow); i++) {
        ASSERT_TRUE(next_frame(c, m, fh));
        ASSERT_TRUE(mvtest::decode_frame(m, px));
        disc = px[20 * W + 20] == DISC;
        for (size_t k = 0; k < px.size() && !yellow; k += 7) yellow = px[k] == SQUARE_YELLOW;
    }
    EXPECT_TRUE(disc);
    EXPECT_TRUE(yellow);
}

TEST_F(Stream, WithoutAcknowledgementsTwoFramesThenAboutOneASecond) {
    ProtoClient c;
    launch(c);
    Msg m;
    mvtest::FrameHeader fh;
    std::vector<uint64_t> at;
    const uint64_t start = mv::now_ms();
    while (mv::now_ms() - start < 2600) {
        if (!c.read(m, 200)) continue;
        if (m.type == proto::SRV_FRAME) at.push_back(mv::now_ms());
    }
    // Two at once, then one each time the last frame is a second old. The
    // times are arrival times: one frame that arrives late on a busy machine
    // shortens the next gap, so the bound leaves room for that and still
    // tells a second from a free flow (30 a second).
    ASSERT_GE(at.size(), 3u);
    EXPECT_LE(at.size(), 5u);
    EXPECT_LT(at[1] - at[0], 500u);
    for (size_t i = 2; i < at.size(); i++) EXPECT_GE(at[i] - at[i - 1], 700u) << "frame " << i + 1;

    // Acknowledging the newest frame opens the flow again.
    const size_t before = at.size();
    c.send_ack(static_cast<uint32_t>(before));
    int more = 0;
    for (int i = 0; i < 5; i++) {
        if (!next_frame(c, m, fh)) break;
        more++;
    }
    EXPECT_EQ(more, 5);
}

TEST_F(Stream, SoundComesInTheAskedFormatAndNotAtRateZero) {
    struct Case { uint32_t rate; uint8_t channels; int frame_bytes; };
    for (const Case& k : {Case{22050, 2, 4}, Case{11025, 1, 2}}) {
        ProtoClient c;
        mvtest::Hello h;
        h.rate = k.rate;
        h.channels = k.channels;
        launch(c, h);
        Msg m;
        uint64_t frames = 0;
        const uint64_t start = mv::now_ms();
        while (mv::now_ms() - start < 1500) {
            if (!c.read(m, 200)) continue;
            if (m.type == proto::SRV_FRAME) {
                mvtest::FrameHeader fh;
                if (mvtest::parse_frame(m, fh)) c.send_ack(fh.id);
            } else if (m.type == proto::SRV_AUDIO) {
                EXPECT_EQ(m.payload.size() % k.frame_bytes, 0u);
                EXPECT_LE(m.payload.size(), k.rate / 5 * k.frame_bytes);
                frames += m.payload.size() / k.frame_bytes;
            }
        }
        // About 1.5 s of sound at the asked rate (loose: the tone starts with the app).
        EXPECT_GT(frames, k.rate / 2) << k.rate;
        EXPECT_LT(frames, k.rate * 2) << k.rate;
    }

    ProtoClient c;
    mvtest::Hello h;
    h.rate = 0;
    launch(c, h);
    Msg m;
    const uint64_t start = mv::now_ms();
    while (mv::now_ms() - start < 800)
        if (c.read(m, 200)) {
            EXPECT_NE(m.type, proto::SRV_AUDIO);
        }
}

// Switches of app while pictures flow: no picture of the old app may reach
// the client after the state that ended it. After the menu's state 0 no
// picture may come at all until the next launch's state 1; after a launch's
// "Startar" text (the old app is stopped by then) none until its state 1;
// and the first picture after a state 1 is the new app's forced full frame.
class StreamSwitch : public Stream {
protected:
    // A large picture scaled to a large stream, so encoding takes long enough
    // for switches to land in the middle of it.
    void SetUp() override {
        ASSERT_TRUE(host.start(EXE, "[server]\nmax_fps = 60\n[app1]\ntyp = test\nbredd = 1280\nhojd = 720\n"))
            << host.output();
    }
};

TEST_F(StreamSwitch, NoPictureOfTheOldAppAfterASwitch) {
    ProtoClient c;
    mvtest::Hello h;
    h.width = 800;
    h.height = 600;
    h.fps = 60;
    launch(c, h);
    int stale = 0, not_full = 0, switches = 0;
    bool quiet = false;        // between a switch and the new app's state 1
    bool expect_full = true;   // the next picture starts a new app
    int frames_since_state = 0;
    const uint64_t start = mv::now_ms();
    Msg m;
    // 150 switches, or as many as 40 s allow on a slow (sanitizer) build.
    while (switches < 150 && mv::now_ms() - start < 40000) {
        ASSERT_TRUE(c.read(m, 5000)) << "after " << switches << " switches";
        mvtest::State st;
        mvtest::Text t;
        mvtest::FrameHeader fh;
        if (m.type == proto::SRV_FRAME && mvtest::parse_frame(m, fh)) {
            c.send_ack(fh.id);
            if (quiet) stale++;
            if (expect_full && fh.full != 1) not_full++;
            expect_full = false;
            // A few pictures of each app, then the next switch: the menu on
            // even turns, a launch straight from the running app on odd ones.
            if (++frames_since_state == 3) {
                // Spread over the frame interval, so some switches meet an encode.
                std::this_thread::sleep_for(std::chrono::milliseconds((switches * 7) % 17));
                if (switches % 2 == 0) {
                    ASSERT_TRUE(c.send_menu());
                    ASSERT_TRUE(c.send_launch(1));
                } else {
                    ASSERT_TRUE(c.send_launch(1));
                }
                switches++;
            }
        } else if (m.type == proto::SRV_STATE && mvtest::parse_state(m, st)) {
            quiet = st.mode == 0;
            if (st.mode == 1) {
                expect_full = true;
                frames_since_state = 0;
            }
        } else if (m.type == proto::SRV_TEXT && mvtest::parse_text(m, t) && t.text.rfind("Startar ", 0) == 0) {
            quiet = true;
        }
    }
    EXPECT_GE(switches, 5);  // a ThreadSanitizer build under load manages few
    EXPECT_EQ(stale, 0) << "pictures of a stopped app after its switch";
    EXPECT_EQ(not_full, 0) << "apps whose first picture was not full";
    std::printf("switch test: %d switches, %d stale pictures, %d apps starting without a full frame\n", switches,
                stale, not_full);
}

}  // namespace
