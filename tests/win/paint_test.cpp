// The frame bitmap and painting under Wine: re-creation frees the old bitmap
// (deselected first), a failed creation leaves no pixels, and paint_window
// shows the picture 1:1 or stretched, or the home screen, with the overlay.
#include <gtest/gtest.h>

#include <string.h>

#include "client/win/ui.h"

namespace {

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        client_locks_init();
        WNDCLASSA wc = {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(NULL);
        wc.lpszClassName = "MorvalixPaintTest";
        ASSERT_NE(RegisterClassA(&wc), 0);
    }
};
::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new Environment);

// Windows refuses to delete a bitmap that is still selected into a device
// context (it leaks); Wine deletes it anyway, so here this checks the outcome.
TEST(FrameBitmap, RecreationFreesTheOldBitmapAndClearsPixels) {
    create_frame_dib(64, 48);
    ASSERT_NE(frame_bitmap, nullptr);
    ASSERT_NE(frame_pixels, nullptr);
    EXPECT_EQ(frame_width, 64);
    EXPECT_EQ(frame_height, 48);
    EXPECT_EQ(GetCurrentObject(frame_dc, OBJ_BITMAP), (HGDIOBJ)frame_bitmap);
    frame_pixels[64 * 48 - 1] = 0x7FFF;

    HBITMAP old = (HBITMAP)frame_bitmap;
    create_frame_dib(128, 96);
    EXPECT_EQ(GetObjectType(old), 0u) << "the old bitmap must really be deleted";
    EXPECT_EQ(GetCurrentObject(frame_dc, OBJ_BITMAP), (HGDIOBJ)frame_bitmap);
    ASSERT_NE(frame_pixels, nullptr);
    for (int i = 0; i < 128 * 96; i++) ASSERT_EQ(frame_pixels[i], 0) << i;

    old = (HBITMAP)frame_bitmap;
    create_frame_dib(0, 0);  // no such bitmap
    EXPECT_EQ(frame_bitmap, nullptr);
    EXPECT_EQ(frame_pixels, nullptr);
    EXPECT_EQ(frame_width, 0);
    EXPECT_EQ(GetObjectType(old), 0u);

    create_frame_dib(64, 48);
    EXPECT_NE(frame_pixels, nullptr);
}

class Painting : public ::testing::Test {
protected:
    void SetUp() override {
        main_window = CreateWindowExA(0, "MorvalixPaintTest", "", WS_POPUP, 0, 0, 640, 480, NULL, NULL,
                                      GetModuleHandleA(NULL), NULL);
        if (main_window == NULL) GTEST_SKIP() << "no window can be made here (no display for Wine?)";
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = 640;
        info.bmiHeader.biHeight = -480;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        dc_ = CreateCompatibleDC(NULL);
        target_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, (void**)&bits_, NULL, 0);
        ASSERT_NE(target_, (HBITMAP)NULL);
        previous_ = SelectObject(dc_, target_);
        connected = 1;
        screen_mode = have_frame = stats_visible = 0;
        app_count = selected_app = 0;
        status_text[0] = pin_text[0] = 0;
    }
    void TearDown() override {
        if (dc_ == NULL) return;
        SelectObject(dc_, previous_);
        DeleteObject(target_);
        DeleteDC(dc_);
        DestroyWindow(main_window);
        main_window = NULL;
        connected = 0;
    }

    // Paints and reads back one pixel as (r, g, b).
    COLORREF at(int x, int y) {
        uint32_t v = bits_[y * 640 + x];
        return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    }

    // A picture whose left half is red and right half blue.
    void picture(int w, int h) {
        create_frame_dib(w, h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) frame_pixels[y * w + x] = x < w / 2 ? 0x7C00 : 0x001F;
        screen_mode = 1;
        have_frame = 1;
    }

    HDC dc_ = NULL;
    HBITMAP target_ = NULL;
    HGDIOBJ previous_ = NULL;
    uint32_t* bits_ = nullptr;
};

const COLORREF BACKGROUND = RGB(12, 10, 24);
const COLORREF BAR = RGB(170, 40, 20);
const COLORREF RED = RGB(255, 0, 0);
const COLORREF BLUE = RGB(0, 0, 255);

TEST_F(Painting, PictureIsCopiedOrStretchedOntoTheClientArea) {
    struct Case {
        int w, h;
    };
    const Case sizes[] = {{640, 480}, {320, 240}, {800, 600}};
    for (const Case& c : sizes) {
        picture(c.w, c.h);
        paint_window(dc_);
        EXPECT_EQ(at(0, 0), RED) << c.w;
        EXPECT_EQ(at(318, 240), RED) << c.w;
        EXPECT_EQ(at(322, 240), BLUE) << c.w;
        EXPECT_EQ(at(639, 479), BLUE) << c.w;
    }
}

TEST_F(Painting, HomeScreenUntilTheFirstPictureAndWithTheList) {
    picture(640, 480);
    have_frame = 0;  // launched, no picture yet
    paint_window(dc_);
    EXPECT_EQ(at(5, 5), BACKGROUND);
    EXPECT_EQ(at(30, 148), BACKGROUND);

    screen_mode = 0;
    for (int i = 0; i < 2; i++) {
        app_list[i].id = (uint16_t)i;
        app_list[i].kind = (uint8_t)(i + 1);
        strcpy(app_list[i].name, "app");
    }
    app_count = 2;
    selected_app = 1;
    paint_window(dc_);
    EXPECT_EQ(at(30, 148), BAR);         // row 1, selected
    EXPECT_EQ(at(30, 122), BACKGROUND);  // row 0
    EXPECT_EQ(at(613, 146), BAR);        // the bar ends 26 pixels before the right edge
    EXPECT_EQ(at(614, 146), BACKGROUND);

    connected = 0;
    paint_window(dc_);
    EXPECT_EQ(at(30, 148), BACKGROUND);
}

TEST_F(Painting, OverlayOnTopOfEitherScreen) {
    // The band is (0, 0)-(330, 18); the text starts one row lower.
    stats_visible = 1;
    paint_window(dc_);
    EXPECT_EQ(at(329, 0), RGB(0, 0, 0));
    EXPECT_EQ(at(330, 0), BACKGROUND);
    EXPECT_EQ(at(0, 17), RGB(0, 0, 0));
    picture(640, 480);
    paint_window(dc_);
    EXPECT_EQ(at(0, 0), RGB(0, 0, 0));
    EXPECT_EQ(at(329, 0), RGB(0, 0, 0));
    EXPECT_EQ(at(330, 0), BLUE);
    EXPECT_EQ(at(0, 18), RED);
}

}  // namespace
