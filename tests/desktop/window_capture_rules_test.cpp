// The window capture's portable rules: which client areas give pictures, the
// 97-sample black test, and the switch to screen copies after six black
// pictures in a row.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "host/desktop/window_capture.h"

namespace {

struct SizeCase {
    int32_t w, h;
    bool minimised;
    bool usable;
};

class WindowCaptureSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(WindowCaptureSize, AtLeastEightEachWayAndNotMinimised) {
    const SizeCase& c = GetParam();
    EXPECT_EQ(mv::window_capturable(c.w, c.h, c.minimised), c.usable) << c.w << "x" << c.h;
}

INSTANTIATE_TEST_SUITE_P(Sizes, WindowCaptureSize,
                         ::testing::Values(SizeCase{8, 8, false, true}, SizeCase{640, 7, false, false},
                                           SizeCase{7, 480, false, false}, SizeCase{640, 480, true, false},
                                           SizeCase{0, 0, false, false}, SizeCase{-5, 100, false, false},
                                           SizeCase{1920, 1080, false, true}));

// Column and row of sample k, as the black test visits them.
void sample_at(int k, int32_t w, int32_t h, int32_t& x, int32_t& y) {
    x = (k * 7919) % w;
    y = (k * 104729) % h;
}

struct BlackCase {
    const char* what;
    int32_t w, h;
    int sample;      // sample to light up, -1 for none
    int channel;     // byte of that pixel: 0 blue, 1 green, 2 red, 3 the unused fourth
    bool black;
};

void PrintTo(const BlackCase& c, std::ostream* os) { *os << c.what; }

class WindowCaptureBlack : public ::testing::TestWithParam<BlackCase> {};

TEST_P(WindowCaptureBlack, LooksAtSampledColourBytesOnly) {
    const BlackCase& c = GetParam();
    const int32_t stride = c.w * 4 + 12;  // the test must follow the stride
    std::vector<uint8_t> px(static_cast<size_t>(stride) * c.h, 0);
    if (c.sample >= 0) {
        int32_t x, y;
        sample_at(c.sample, c.w, c.h, x, y);
        px[static_cast<size_t>(y) * stride + x * 4 + c.channel] = 1;
    }
    EXPECT_EQ(mv::sampled_black(px.data(), c.w, c.h, stride), c.black) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, WindowCaptureBlack,
    ::testing::Values(BlackCase{"all black", 640, 480, -1, 0, true},
                      BlackCase{"first sample blue", 640, 480, 0, 0, false},
                      BlackCase{"middle sample green", 640, 480, 48, 1, false},
                      BlackCase{"last sample red", 640, 480, 96, 2, false},
                      BlackCase{"fourth byte ignored", 640, 480, 96, 3, true},
                      BlackCase{"smallest window", 8, 8, 50, 2, false},
                      BlackCase{"large window", 3840, 2160, 96, 0, false}));

TEST(WindowCaptureBlack, UnsampledPixelDoesNotCount) {
    const int32_t w = 640, h = 480;
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4, 0);
    // (1, 1) is no sample's position for this size.
    for (int k = 0; k < 97; ++k) {
        int32_t x, y;
        sample_at(k, w, h, x, y);
        ASSERT_FALSE(x == 1 && y == 1);
    }
    px[(1 * w + 1) * 4] = 255;
    EXPECT_TRUE(mv::sampled_black(px.data(), w, h, w * 4));
}

TEST(WindowCaptureSwitch, SixthBlackPictureInARowSwitchesForGood) {
    mv::WindowCapture cap;
    for (int i = 1; i <= 5; ++i) {
        cap.note_drawn_picture(true);
        EXPECT_FALSE(cap.copy_from_screen) << "after black picture " << i;
    }
    cap.note_drawn_picture(true);
    EXPECT_TRUE(cap.copy_from_screen);
    cap.note_drawn_picture(false);
    cap.note_screen_copy();
    EXPECT_TRUE(cap.copy_from_screen);
}

TEST(WindowCaptureSwitch, NonBlackPictureOrScreenCopyResetsTheCount) {
    mv::WindowCapture cap;
    const char* seq = "BBBBBnBBBBBsBBBBB";  // B black, n drawn non-black, s screen copy
    for (const char* p = seq; *p; ++p) {
        if (*p == 's')
            cap.note_screen_copy();
        else
            cap.note_drawn_picture(*p == 'B');
    }
    EXPECT_FALSE(cap.copy_from_screen);
    EXPECT_EQ(cap.black_rounds, 5);
    cap.note_drawn_picture(true);
    EXPECT_TRUE(cap.copy_from_screen);
}

TEST(WindowCaptureLife, StopIsHarmlessUnstartedAndTwice) {
    mv::WindowCapture cap;
    cap.stop();
    cap.stop();
    EXPECT_FALSE(cap.running.load());
    mv::CapturedFrame f;
    EXPECT_FALSE(cap.get_frame(f, 0));
}

}  // namespace
