// Which captured pictures the stream thread hands to the scaler.
#include <gtest/gtest.h>

#include "host/stream.h"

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

}  // namespace
