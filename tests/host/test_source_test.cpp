// The built-in test source: its picture against a pixel-by-pixel reference,
// the 16 ms spacing of pictures, input effects, the size checks of open, the
// tone it feeds into the session's audio buffer, and its registration.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/audio_buffer.h"
#include "host/registrars.h"
#include "host/session.h"
#include "host/test_source.h"
#include "host/util.h"

namespace {

using mv::TestSource;

mv::AppCfg app_with(const std::string& w, const std::string& h) {
    mv::AppCfg app;
    app.id = 1;
    app.name = "Test";
    app.type = "test";
    if (!w.empty()) app.keys["bredd"] = w;
    if (!h.empty()) app.keys["hojd"] = h;
    return app;
}

// The picture written straight from its description, one pixel at a time.
std::vector<uint8_t> reference_picture(int W, int H, uint64_t e, int64_t cx, int64_t cy, bool button) {
    std::vector<uint8_t> px(static_cast<size_t>(W) * H * 4);
    const double t = static_cast<double>(e);
    const int sx = static_cast<int32_t>((std::sin(t / 900) * 0.5 + 0.5) * static_cast<double>(W - 200));
    const int sy = static_cast<int32_t>((std::cos(t / 1300) * 0.5 + 0.5) * static_cast<double>(H - 200));
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
            int r, g, b;
            if (y < H / 3) {
                r = x * 255 / W;
                g = y * 765 / H;
                b = 128;
            } else if (y < (2 * H) / 3) {
                r = g = b = ((x ^ y) & 16) ? 230 : 30;
            } else {
                r = static_cast<int32_t>(std::sin((x + t * 0.3) / 40) * 127 + 128);
                g = static_cast<int32_t>(std::sin((y - t * 0.2) / 30) * 127 + 128);
                b = static_cast<int>((e + static_cast<uint64_t>(x) * y) & 0xFF);
            }
            if (sx <= x && x <= sx + 199 && sy <= y && y <= sy + 199) {
                r = 255;
                g = button ? 255 : 80;
                b = 0;
            }
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < 100) {
                r = 0;
                g = 255;
                b = 255;
            }
            uint8_t* p = &px[(static_cast<size_t>(y) * W + x) * 4];
            p[0] = static_cast<uint8_t>(b);
            p[1] = static_cast<uint8_t>(g);
            p[2] = static_cast<uint8_t>(r);
            p[3] = 255;
        }
    }
    return px;
}

// Blue, green, red of one pixel of a frame.
std::vector<int> bgr(const mv::CapturedFrame& f, int x, int y) {
    const uint8_t* p = &f.pixels[static_cast<size_t>(y) * f.stride + static_cast<size_t>(x) * 4];
    return {p[0], p[1], p[2]};
}

class TestSourceTest : public testing::Test {
protected:
    mv::Session session;
    std::unique_ptr<TestSource> src = std::make_unique<TestSource>();
    void TearDown() override { src->close(); }
    void open(const std::string& w = "", const std::string& h = "") {
        std::string error;
        ASSERT_TRUE(src->open(session, app_with(w, h), error)) << error;
    }
};

TEST_F(TestSourceTest, PictureMatchesReference) {
    struct Case {
        const char* what;
        std::string w, h;
        void (*input)(TestSource&);
    };
    const Case cases[] = {
        {"default size", "", "", [](TestSource&) {}},
        {"cursor starts outside a small picture", "320", "240", [](TestSource&) {}},
        {"square as wide as the picture", "200", "150", [](TestSource&) {}},
        {"button held, disc clipped at the corner", "640", "480",
         [](TestSource& s) {
             s.on_button(1, true);
             s.on_mouse_abs(3, 2);
         }},
        {"disc moved out, then clamped by relative motion", "300", "260",
         [](TestSource& s) {
             s.on_mouse_abs(-50, 5000);
             s.on_mouse_rel(0, 0);
         }},
        {"one pixel", "1", "1", [](TestSource&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        src = std::make_unique<TestSource>();
        open(c.w, c.h);
        c.input(*src);
        mv::CapturedFrame f;
        ASSERT_TRUE(src->get_frame(f, 12345));
        EXPECT_EQ(f.seq, 1u);
        EXPECT_EQ(f.width, src->pic_width);
        EXPECT_EQ(f.height, src->pic_height);
        EXPECT_EQ(f.stride, src->pic_width * 4);
        EXPECT_EQ(f.format, mv::PIXEL_BGRX);
        const auto expect = reference_picture(src->pic_width, src->pic_height, src->last_ms, src->cursor_x,
                                              src->cursor_y, src->button_down != 0);
        ASSERT_EQ(f.pixels.size(), expect.size());
        size_t first_bad = 0;
        while (first_bad < expect.size() && f.pixels[first_bad] == expect[first_bad]) first_bad++;
        EXPECT_EQ(first_bad, expect.size()) << "first difference at byte " << first_bad;
        src->close();
    }
}

TEST_F(TestSourceTest, SquareColourFollowsButtonsAndDiscHasRadiusUnderTen) {
    open("640", "480");
    mv::CapturedFrame f;
    auto square_centre = [&] {
        const double t = static_cast<double>(src->last_ms);
        const int sx = static_cast<int>((std::sin(t / 900) * 0.5 + 0.5) * 440);
        const int sy = static_cast<int>((std::cos(t / 1300) * 0.5 + 0.5) * 280);
        return bgr(f, sx + 100, sy + 100);
    };
    src->on_mouse_abs(600, 20);  // keep the disc away from the square's centre
    ASSERT_TRUE(src->get_frame(f, 0xABCDEF));
    EXPECT_EQ(square_centre(), (std::vector<int>{0, 80, 255}));  // orange
    src->on_button(2, true);
    ASSERT_TRUE(src->get_frame(f, 0xABCDEF));
    EXPECT_EQ(square_centre(), (std::vector<int>{0, 255, 255}));  // yellow
    src->on_button(3, false);  // releasing any button
    ASSERT_TRUE(src->get_frame(f, 0xABCDEF));
    EXPECT_EQ(square_centre(), (std::vector<int>{0, 80, 255}));

    EXPECT_EQ(bgr(f, 609, 20), (std::vector<int>{255, 255, 0}));
    EXPECT_NE(bgr(f, 610, 20), (std::vector<int>{255, 255, 0}));
    EXPECT_EQ(bgr(f, 600, 29), (std::vector<int>{255, 255, 0}));
    EXPECT_NE(bgr(f, 600, 30), (std::vector<int>{255, 255, 0}));
}

TEST_F(TestSourceTest, NewPictureAtMostEvery16MsUnlessCallerIsBehind) {
    open("64", "48");
    mv::CapturedFrame f;
    // Within 15 ms of the start a caller that has picture 0 gets nothing. Only
    // a try whose whole run stayed inside those 15 ms can show it.
    bool checked = false;
    for (int attempt = 0; attempt < 50 && !checked; attempt++) {
        const uint64_t t0 = mv::now_ms();
        src->start_ms = t0;
        src->last_ms = 0;
        src->seq = 0;
        const bool got = src->get_frame(f, 0);
        if (mv::now_ms() - t0 <= 15) {
            EXPECT_FALSE(got);
            checked = true;
        }
    }
    EXPECT_TRUE(checked) << "the machine never ran two calls within 15 ms";

    src->seq = 0;
    src->last_ms = 0;
    src->start_ms = mv::now_ms() - 16;
    ASSERT_TRUE(src->get_frame(f, 0));
    EXPECT_EQ(f.seq, 1u);

    // A caller with any other number than the newest gets a picture at once.
    ASSERT_TRUE(src->get_frame(f, 0));
    EXPECT_EQ(f.seq, 2u);
    ASSERT_TRUE(src->get_frame(f, 77));
    EXPECT_EQ(f.seq, 3u);
}

TEST_F(TestSourceTest, InputMovesCursorAndSetsHeldKey) {
    open("320", "240");
    EXPECT_EQ(src->cursor_x, 512);  // not moved by open
    EXPECT_EQ(src->cursor_y, 384);
    src->on_mouse_abs(-50, 5000);
    EXPECT_EQ(src->cursor_x, -50);
    EXPECT_EQ(src->cursor_y, 5000);
    src->on_mouse_rel(0, 0);
    EXPECT_EQ(src->cursor_x, 0);
    EXPECT_EQ(src->cursor_y, 239);
    src->on_mouse_rel(1000, -1000);
    EXPECT_EQ(src->cursor_x, 319);
    EXPECT_EQ(src->cursor_y, 0);
    src->on_mouse_rel(-2147483647 - 1, 2147483647);  // no overflow at the extremes
    EXPECT_EQ(src->cursor_x, 0);
    EXPECT_EQ(src->cursor_y, 239);

    src->on_key('A', 0x1E, true);
    EXPECT_EQ(src->held_key.load(), 'A');
    src->on_key('B', 0x30, true);
    EXPECT_EQ(src->held_key.load(), 'B');
    src->on_key('A', 0x1E, false);  // any release drops the tone
    EXPECT_EQ(src->held_key.load(), 0);
}

TEST_F(TestSourceTest, OpenChecksPictureSize) {
    struct Case {
        std::string w, h;
        bool ok;
        int width, height;
    };
    const Case cases[] = {
        {"", "", true, 1024, 768},  {"1", "1", true, 1, 1},           {"8192", "1", true, 8192, 1},
        {"0", "768", false, 0, 0},  {"-5", "768", false, 0, 0},       {"8193", "768", false, 0, 0},
        {"1024", "0", false, 0, 0}, {"1024", "9000", false, 0, 0},    {"stor", "768", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("bredd '" + c.w + "', hojd '" + c.h + "'");
        TestSource s;
        std::string error;
        EXPECT_EQ(s.open(session, app_with(c.w, c.h), error), c.ok);
        int32_t w = -1, h = -1;
        s.frame_size(w, h);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        if (c.ok) {
            EXPECT_TRUE(error.empty());
            EXPECT_EQ(s.pixels.size(), static_cast<size_t>(c.width) * c.height * 4);
        } else {
            EXPECT_FALSE(error.empty());
            EXPECT_TRUE(s.pixels.empty());
            EXPECT_FALSE(s.tone_thread.joinable());
        }
        s.close();
        s.close();  // harmless twice, and after a failed open
    }
}

TEST_F(TestSourceTest, ToneBlocksFollowTheHeldKey) {
    struct Case {
        bool key_held;
        double freq;
    };
    for (const Case c : {Case{false, 440.0}, Case{true, 660.0}}) {
        SCOPED_TRACE(c.freq);
        mv::Session s;
        mv::audio_configure(s.audio, 48000, 2);  // the tone's own rate: output is the input, one frame late
        TestSource tone;
        if (c.key_held) tone.on_key('K', 0x25, true);
        std::string error;
        ASSERT_TRUE(tone.open(s, app_with("8", "8"), error));
        std::vector<int16_t> got;
        for (int i = 0; i < 5000 && got.empty(); i++) {
            {
                std::lock_guard<std::mutex> lock(s.audio.lock);
                // Less than 250 ms queued: the cap has not dropped the first block.
                if (s.audio.samples.size() >= 1920 && s.audio.samples.size() < 24000)
                    got.assign(s.audio.samples.begin(), s.audio.samples.begin() + 1920);
            }
            if (got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        tone.close();
        EXPECT_FALSE(tone.tone_thread.joinable());
        ASSERT_EQ(got.size(), 1920u) << "no tone block arrived";
        EXPECT_EQ(got[0], 0);
        EXPECT_EQ(got[1], 0);
        for (int j = 1; j < 960; j++) {
            const double p = j - 1;
            const double x = p / 48000 * 2 * 3.14159265358979323846;
            const float env = static_cast<float>(std::sin(x) * 0.5 + 0.5);
            const float v = static_cast<float>(static_cast<double>(env) * 0.15 * std::sin(x * c.freq));
            const float right = v * 0.6f;
            ASSERT_EQ(got[2 * j], static_cast<int16_t>(static_cast<int32_t>(static_cast<double>(v) * 32767.0)))
                << "frame " << j;
            ASSERT_EQ(got[2 * j + 1], static_cast<int16_t>(static_cast<int32_t>(static_cast<double>(right) * 32767.0)))
                << "frame " << j;
        }
    }
}

TEST(TestSourceRegistration, FactoryMakesFreshSourceAndRegistersAsTest) {
    mv::source_registry().erase("test");
    mv::register_test();
    ASSERT_EQ(mv::source_registry().count("test"), 1u);
    std::unique_ptr<mv::Source> made(mv::source_registry()["test"](mv::AppCfg()));
    auto* t = dynamic_cast<TestSource*>(made.get());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->pic_width, 1024);
    EXPECT_EQ(t->pic_height, 768);
    EXPECT_EQ(t->cursor_x, 512);
    EXPECT_EQ(t->cursor_y, 384);
    EXPECT_EQ(t->seq, 0u);
    int32_t w = -1, h = -1;
    t->frame_size(w, h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_TRUE(t->absolute_pointer());
    EXPECT_TRUE(t->is_alive());
    t->close();  // never opened: harmless
}

TEST(TestSourceLifetime, DestroyingAnOpenSourceJoinsItsToneThread) {
    mv::Session s;
    auto t = std::make_unique<TestSource>();
    std::string error;
    ASSERT_TRUE(t->open(s, app_with("16", "16"), error));
    t.reset();  // must not terminate the process
    SUCCEED();
}

}  // namespace
