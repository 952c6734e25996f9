// The Windows side of the window capture: the window draws its client area
// into a DIB section (PrintWindow); some windows only draw black that way, so
// after six black pictures in a row the capture copies the window's area from
// the screen instead, and a failing PrintWindow copies from the screen once.
#include "host/desktop/window_capture.h"

#include <windows.h>

#include "host/util.h"

namespace mv {
namespace {

// PW_CLIENTONLY | PW_RENDERFULLCONTENT (the latter is missing from older headers).
const UINT PRINT_CLIENT_FULL = 3;

// The DIB section the pictures are drawn into, kept while the size stays.
struct CaptureBitmap {
    HDC mem = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    void* bits = nullptr;
    int32_t w = 0;
    int32_t h = 0;

    void drop() {
        if (bitmap) {
            SelectObject(mem, previous);
            DeleteObject(bitmap);
        }
        bitmap = nullptr;
        bits = nullptr;
        w = 0;
        h = 0;
    }

    bool fit(HDC screen, int32_t width, int32_t height) {
        if (bitmap && width == w && height == h) return true;
        drop();
        BITMAPINFO bi = {};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = width;
        bi.bmiHeader.biHeight = -height;  // top-down rows
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        bitmap = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!bitmap || !bits) {
            if (bitmap) DeleteObject(bitmap);
            bitmap = nullptr;
            bits = nullptr;
            return false;
        }
        previous = SelectObject(mem, bitmap);
        w = width;
        h = height;
        return true;
    }
};

}  // namespace

void capture_window_loop(WindowCapture& cap) {
    HWND window = static_cast<HWND>(cap.hwnd);
    HDC screen = GetDC(nullptr);
    CaptureBitmap pic;
    pic.mem = screen ? CreateCompatibleDC(screen) : nullptr;

    while (pic.mem && cap.running.load() && IsWindow(window)) {
        RECT client = {};
        GetClientRect(window, &client);
        POINT origin = {0, 0};
        ClientToScreen(window, &origin);
        const int32_t w = client.right;
        const int32_t h = client.bottom;
        ScreenRect area;
        area.left = origin.x;
        area.top = origin.y;
        area.right = origin.x + w;
        area.bottom = origin.y + h;
        cap.client_rect.set(area);

        if (!window_capturable(w, h, IsIconic(window) != FALSE) || !pic.fit(screen, w, h)) {
            sleep_ms(100);
            continue;
        }
        if (cap.copy_from_screen || !PrintWindow(window, pic.mem, PRINT_CLIENT_FULL)) {
            GdiFlush();
            cap.note_screen_copy();
            // The copy shows whatever covers the window on the screen.
            BitBlt(pic.mem, 0, 0, w, h, screen, origin.x, origin.y, SRCCOPY | CAPTUREBLT);
            GdiFlush();
        } else {
            GdiFlush();
            cap.note_drawn_picture(sampled_black(static_cast<const uint8_t*>(pic.bits), w, h, w * 4));
        }
        cap.slot.store(static_cast<const uint8_t*>(pic.bits), w, h, w * 4);
        sleep_ms(cap.interval_ms);
    }

    pic.drop();
    if (pic.mem) DeleteDC(pic.mem);
    if (screen) ReleaseDC(nullptr, screen);
}

}  // namespace mv
