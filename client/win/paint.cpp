// The frame bitmap (a 16-bit top-down DIB section in the tile stream's own
// RGB 5-5-5 layout, so decoded tiles land in it unconverted), painting of the
// picture or the home screen with the statistics overlay, and the switch
// between fullscreen and a fixed-size window.
//
// Texts are Windows-1252 bytes, written as escapes so the source stays ASCII.
#include <stddef.h>
#include <string.h>

#include "client/win/ui.h"
#include "proto/protocol.h"

HDC frame_dc = NULL;
// The 1 x 1 bitmap that frame_dc came with; selected back when a new frame
// bitmap cannot be made, so the old one is never deleted while selected.
static HGDIOBJ frame_dc_original = NULL;

void create_frame_dib(int32_t width, int32_t height) {
    frame_lock_enter();
    HDC window_dc = GetDC(main_window);

    BITMAPINFO info;
    memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down: the first row in memory is the top row
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 16;     // BI_RGB at 16 bits is 5-5-5
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = NULL;
    HBITMAP bitmap = CreateDIBSection(window_dc, &info, DIB_RGB_COLORS, &bits, NULL, 0);
    if (bitmap == NULL) bits = NULL;

    if (frame_dc == NULL) frame_dc = CreateCompatibleDC(NULL);
    if (frame_dc != NULL) {
        HGDIOBJ previous = SelectObject(frame_dc, bitmap != NULL ? (HGDIOBJ)bitmap : frame_dc_original);
        if (frame_dc_original == NULL) frame_dc_original = previous;
    }
    // Only now, no longer selected anywhere, can the old bitmap be deleted.
    if (frame_bitmap != NULL) DeleteObject((HBITMAP)frame_bitmap);
    frame_bitmap = bitmap;
    frame_pixels = (uint16_t*)bits;
    ReleaseDC(main_window, window_dc);

    if (frame_pixels != NULL) memset(frame_pixels, 0, (size_t)width * (size_t)height * 2);
    atomic_set(&frame_width, width);
    atomic_set(&frame_height, height);
    frame_lock_leave();
}

void draw_text(HDC dc, int x, int y, COLORREF colour, const char* text) {
    SetTextColor(dc, colour);
    TextOutA(dc, x, y, text, (int)strlen(text));
}

const char* kind_label(int kind) {
    switch (kind) {
    case proto::KIND_SCREEN: return "[sk\xE4rm]";
    case proto::KIND_WINDOW: return "[f\xF6nster]";
    case proto::KIND_WEB: return "[webb]";
    case proto::KIND_MOONLIGHT: return "[moonlight]";
    default: return "[program]";
    }
}

static HFONT make_font(const char* face, int height, int weight, int italic) {
    return CreateFontA(height, 0, 0, 0, weight, (DWORD)italic, FALSE, FALSE, ANSI_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, face);
}

static void fill(HDC dc, int left, int top, int right, int bottom, COLORREF colour) {
    RECT r = {left, top, right, bottom};
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

// A text that the connection thread may be rewriting: copied out first so
// the copy always ends within its buffer.
static void copy_shared_text(char* dst, const char* src, size_t cap) {
    memcpy(dst, src, cap - 1);
    dst[cap - 1] = 0;
}

static void paint_app_list(HDC dc, int cw) {
    frame_lock_enter();
    int y = 120;
    if (atomic_get(&connected) && atomic_get(&app_count) > 0) {
        int count = atomic_get(&app_count);
        int selected = atomic_get(&selected_app);
        for (int i = 0; i < count; i++) {
            if (i == selected) fill(dc, 26, y - 2, cw - 26, y + 22, RGB(170, 40, 20));
            draw_text(dc, 40, y, RGB(255, 255, 255), app_list[i].name);
            draw_text(dc, cw - 140, y, i == selected ? RGB(255, 220, 200) : RGB(120, 120, 150),
                      kind_label(app_list[i].kind));
            y += 26;
        }
    } else if (atomic_get(&connected)) {
        draw_text(dc, 40, 120, RGB(200, 200, 200), "V\xE4ntar p\xE5 applistan ...");
    }
    frame_lock_leave();
}

static void paint_home(HDC dc, int cw, int ch) {
    fill(dc, 0, 0, cw, ch, RGB(12, 10, 24));
    HFONT logo_font = make_font("Arial", 44, 700, 1);
    HFONT text_font = make_font("Arial", 18, 400, 0);

    HGDIOBJ previous_font = SelectObject(dc, logo_font);
    draw_text(dc, 34, 26, RGB(120, 20, 10), "Morvalix!");
    draw_text(dc, 30, 22, RGB(255, 90, 40), "Morvalix!");

    SelectObject(dc, text_font);
    draw_text(dc, 34, 72, RGB(150, 150, 190), "str\xF6mma moderna program till din retrodator");

    paint_app_list(dc, cw);

    char text[256];
    copy_shared_text(text, pin_text, sizeof pin_text);
    if (text[0] != 0) {
        draw_text(dc, 40, ch - 150, RGB(255, 220, 120),
                  "Skriv in den h\xE4r PIN-koden i Sunshine/Apollo (webbgr\xE4nssnittet, fliken PIN):");
        HFONT pin_font = make_font("Courier New", 36, 700, 0);
        SelectObject(dc, pin_font);
        draw_text(dc, 40, ch - 125, RGB(255, 255, 0), text);
        SelectObject(dc, text_font);
        DeleteObject(pin_font);
    }

    copy_shared_text(text, status_text, sizeof status_text);
    draw_text(dc, 40, ch - 64, RGB(255, 200, 120), text);
    draw_text(dc, 40, ch - 38, RGB(110, 110, 140),
              "Pil upp/ned + Enter startar.  F8 mus  F9 meny  F10 inst\xE4llningar  F11 info  F12 avsluta");

    SelectObject(dc, previous_font);
    DeleteObject(logo_font);
    DeleteObject(text_font);
}

static void paint_picture(HDC dc, int cw, int ch) {
    frame_lock_enter();
    if (frame_bitmap != NULL && frame_dc != NULL) {
        int fw = atomic_get(&frame_width), fh = atomic_get(&frame_height);
        if (cw == fw && ch == fh) {
            BitBlt(dc, 0, 0, cw, ch, frame_dc, 0, 0, SRCCOPY);
        } else {
            SetStretchBltMode(dc, COLORONCOLOR);
            StretchBlt(dc, 0, 0, cw, ch, frame_dc, 0, 0, fw, fh, SRCCOPY);
        }
    }
    frame_lock_leave();
}

static void paint_stats(HDC dc) {
    fill(dc, 0, 0, 330, 18, RGB(0, 0, 0));
    char text[128];
    text_format(text, sizeof text, " %lu bilder/s  %lu kB/s  ping %lu ms  %dx%d %s",
                atomic_get(&shown_fps), atomic_get(&shown_kbps), atomic_get(&ping_ms),
                atomic_get(&frame_width), atomic_get(&frame_height),
                atomic_get(&pointer_absolute) ? "pekare" : "l\xE5st mus");
    draw_text(dc, 2, 1, RGB(0, 255, 0), text);
}

void paint_window(HDC dc) {
    RECT client;
    GetClientRect(main_window, &client);
    int cw = client.right, ch = client.bottom;
    SetBkMode(dc, TRANSPARENT);
    if (atomic_get(&screen_mode) == 1 && atomic_get(&have_frame) && frame_bitmap != NULL)
        paint_picture(dc, cw, ch);
    else
        paint_home(dc, cw, ch);
    if (atomic_get(&stats_visible)) paint_stats(dc);
}

// Asks for a temporary display mode of the wanted size, at 16 bits per pixel
// first, then at the current depth. 1 when the mode was changed.
static int set_fullscreen_mode(int width, int height) {
    DEVMODEA mode;
    memset(&mode, 0, sizeof mode);
    // The size of the record as Windows 95 knows it; every later Windows
    // takes the older, shorter record too.
    mode.dmSize = (WORD)offsetof(DEVMODEA, dmICMMethod);
    mode.dmPelsWidth = (DWORD)width;
    mode.dmPelsHeight = (DWORD)height;
    mode.dmBitsPerPel = 16;
    mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL;
    if (ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN) == DISP_CHANGE_SUCCESSFUL) return 1;
    mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
    return ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN) == DISP_CHANGE_SUCCESSFUL;
}

void apply_display_mode(void) {
    ClientSettings s;
    settings_snapshot(&s);
    // The window clips its children: pictures are painted through the
    // window's own device context and must not paint over the address bar.
    DWORD style = (s.fullscreen ? WS_POPUP : (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX)) | WS_CLIPCHILDREN;

    if (atomic_get(&display_mode_changed)) {
        ChangeDisplaySettingsA(NULL, 0);
        atomic_set(&display_mode_changed, 0);
    }

    RECT r;
    if (s.fullscreen) {
        if (set_fullscreen_mode(s.width, s.height)) atomic_set(&display_mode_changed, 1);
        SetRect(&r, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    } else {
        SetRect(&r, 0, 0, s.width, s.height);
        AdjustWindowRect(&r, style, FALSE);
        SetRect(&r, 40, 40, 40 + r.right - r.left, 40 + r.bottom - r.top);
    }

    SetWindowLongPtrA(main_window, GWL_STYLE, (LONG_PTR)(style | WS_VISIBLE));
    SetWindowPos(main_window, s.fullscreen ? HWND_TOPMOST : HWND_NOTOPMOST, r.left, r.top,
                 r.right - r.left, r.bottom - r.top, SWP_FRAMECHANGED | SWP_SHOWWINDOW);
    InvalidateRect(main_window, NULL, TRUE);
}
