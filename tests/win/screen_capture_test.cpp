// The screen grabber and the window capture under Wine: pictures of windows
// of known colours through GDI screen copies and PrintWindow, the switch to
// screen copies for windows that draw black, sizes that give no pictures, the
// end of a capture whose window is destroyed, the fallback line logged once,
// and (printed, not asserted) the screen-copy rate and process CPU.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "host/desktop/screen_grabber.h"
#include "host/desktop/window_capture.h"
#include "host/util.h"

namespace {

using mv::CapturedFrame;
using mv::ScreenRect;

const COLORREF BLACK = RGB(0, 0, 0);

// The colours a test window shows: on the screen (WM_PAINT) and when it is
// asked to draw itself into another context (WM_PRINTCLIENT, PrintWindow).
struct Colours {
    COLORREF screen;
    COLORREF print;
};

LRESULT CALLBACK test_wnd_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    const Colours* c = reinterpret_cast<const Colours*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
    case WM_NCCREATE:
        SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
        break;
    case WM_ERASEBKGND:
        return 1;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT r;
        GetClientRect(hwnd, &r);
        HBRUSH b = CreateSolidBrush(c->screen);
        FillRect(dc, &r, b);
        DeleteObject(b);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_PRINTCLIENT: {
        RECT r;
        GetClientRect(hwnd, &r);
        HBRUSH b = CreateSolidBrush(c->print);
        FillRect(reinterpret_cast<HDC>(wp), &r, b);
        DeleteObject(b);
        return 0;
    }
    default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// A borderless topmost window on a thread of its own that pumps its messages
// (PrintWindow from the capture thread waits for the owner to answer).
class TestWindow {
public:
    TestWindow(int x, int y, int w, int h, Colours colours) : colours_(colours) {
        thread_ = std::thread([=] {
            static const wchar_t* cls = L"MvCaptureTestWindow";
            WNDCLASSW wc = {};
            wc.lpfnWndProc = test_wnd_proc;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = cls;
            RegisterClassW(&wc);  // a second registration fails harmlessly
            HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, cls, L"capture test", WS_POPUP | WS_VISIBLE, x, y, w, h,
                                        nullptr, nullptr, wc.hInstance, &colours_);
            UpdateWindow(hwnd);
            hwnd_.store(hwnd);
            ready_.store(true);
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        });
        while (!ready_.load()) Sleep(5);
    }
    ~TestWindow() { close(); }

    HWND hwnd() const { return hwnd_.load(); }

    // Destroys the window on its thread and ends the thread.
    void close() {
        if (!thread_.joinable()) return;
        PostMessageW(hwnd(), WM_CLOSE, 0, 0);  // destroys the window, then quits
        thread_.join();
    }

private:
    Colours colours_;
    std::atomic<HWND> hwnd_{nullptr};
    std::atomic<bool> ready_{false};
    std::thread thread_;
};

// Blue, green, red of a BGRX picture's pixel.
COLORREF pixel(const CapturedFrame& f, int x, int y) {
    const uint8_t* p = f.bytes().data() + static_cast<size_t>(y) * f.stride + static_cast<size_t>(x) * 4;
    return RGB(p[2], p[1], p[0]);
}

template <class Producer>
bool wait_frame(const Producer& p, CapturedFrame& f, uint64_t last, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 5) {
        if (p.get_frame(f, last)) return true;
        Sleep(5);
    }
    return false;
}

size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

ScreenRect primary_screen() {
    ScreenRect r;
    r.right = GetSystemMetrics(SM_CXSCREEN);
    r.bottom = GetSystemMetrics(SM_CYSCREEN);
    return r;
}

class GrabberWine : public ::testing::TestWithParam<int32_t> {};

// Desktop duplication is not there under Wine: each grabber copies the
// primary screen with GDI and says so once, whatever its index.
TEST_P(GrabberWine, CopiesPrimaryScreenAndLogsFallbackOnce) {
    const int32_t index = GetParam();
    const COLORREF colour = RGB(30, 140, 220);
    TestWindow window(300, 200, 160, 120, {colour, colour});
    testing::internal::CaptureStdout();
    mv::ScreenGrabber* g = mv::acquire_screen_grabber(index, 30);
    CapturedFrame f;
    uint64_t last = 0;
    // Several pictures, so a line logged per picture would show.
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(wait_frame(*g, f, last, 10000)) << "picture " << i;
        last = f.seq;
    }
    mv::release_screen_grabber(g);
    const std::string log = testing::internal::GetCapturedStdout();

    const ScreenRect screen = primary_screen();
    EXPECT_EQ(g->rect.get(), screen);
    EXPECT_EQ(f.width, screen.right);
    EXPECT_EQ(f.height, screen.bottom);
    EXPECT_EQ(f.stride, f.width * 4);
    EXPECT_EQ(pixel(f, 380, 260), colour);
    EXPECT_EQ(pixel(f, 301, 201), colour);
    EXPECT_EQ(pixel(f, 458, 318), colour);
    const std::string line = "skärm " + std::to_string(index) + ": GDI-fångst " + std::to_string(screen.right) +
                             "x" + std::to_string(screen.bottom) + " (Desktop Duplication fungerar inte här)";
    EXPECT_EQ(count_of(log, line), 1u) << log;
    EXPECT_EQ(count_of(log, "GDI-fångst"), 1u) << log;
}

// 0 is the only screen; 5 and -1 have no monitor of their own and take the
// last. A grabber lives as long as the process, one per index, and says its
// line once in that life: every test of this program has indexes of its own.
INSTANTIATE_TEST_SUITE_P(Indexes, GrabberWine, ::testing::Values(0, 5, -1));

TEST(GrabberWineIdle, NoPicturesWithoutUsersAndAgainWithOne) {
    mv::ScreenGrabber* g = mv::acquire_screen_grabber(1, 30);
    CapturedFrame f;
    ASSERT_TRUE(wait_frame(*g, f, 0, 10000));
    mv::release_screen_grabber(g);
    Sleep(300);  // a capture under way ends
    const uint64_t idle = g->slot.frame_counter();
    Sleep(600);
    EXPECT_EQ(g->slot.frame_counter(), idle);
    // The newest picture stays for the next source.
    EXPECT_TRUE(g->get_frame(f, 0));
    g = mv::acquire_screen_grabber(1, 30);
    EXPECT_TRUE(wait_frame(*g, f, idle, 5000));
    mv::release_screen_grabber(g);
}

double process_cpu_seconds() {
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    auto sec = [](const FILETIME& t) {
        return (static_cast<double>(t.dwHighDateTime) * 4294967296.0 + t.dwLowDateTime) / 1e7;
    };
    return sec(kernel) + sec(user);
}

// Figures for the record: one grabber at 30 pictures/s (pictures and this
// process's CPU), then one at the shortest interval (the fallback's top rate).
TEST(GrabberWineRate, ScreenCopyFigures) {
    const ScreenRect screen = primary_screen();
    struct Run {
        int32_t index, fps;
        double pictures_per_s, cpu_percent;
    } runs[] = {{2, 30, 0, 0}, {3, 1000, 0, 0}};
    for (Run& run : runs) {
        mv::ScreenGrabber* g = mv::acquire_screen_grabber(run.index, run.fps);
        CapturedFrame f;
        ASSERT_TRUE(wait_frame(*g, f, 0, 10000));
        Sleep(500);
        const uint64_t n0 = g->slot.frame_counter();
        const double cpu0 = process_cpu_seconds();
        const uint64_t t0 = mv::now_ms();
        Sleep(3000);
        const double seconds = (mv::now_ms() - t0) / 1000.0;
        run.pictures_per_s = (g->slot.frame_counter() - n0) / seconds;
        run.cpu_percent = (process_cpu_seconds() - cpu0) / seconds * 100.0;
        mv::release_screen_grabber(g);
        Sleep(300);
        EXPECT_GT(run.pictures_per_s, 0.0);
        std::printf("screen copy %dx%d, interval %d ms: %.1f pictures/s, process CPU %.1f%% of one core\n",
                    screen.right, screen.bottom, mv::grabber_interval_for_fps(run.fps), run.pictures_per_s,
                    run.cpu_percent);
        RecordProperty("pictures_per_s_at_fps_" + std::to_string(run.fps), std::to_string(run.pictures_per_s));
        RecordProperty("cpu_percent_at_fps_" + std::to_string(run.fps), std::to_string(run.cpu_percent));
    }
}

TEST(WindowCaptureWine, PictureOfTheWindowDrawnByItself) {
    const COLORREF drawn = RGB(200, 40, 10), shown = RGB(20, 200, 40);
    TestWindow window(100, 100, 200, 150, {shown, drawn});
    mv::WindowCapture cap;
    cap.start(window.hwnd(), 20);
    CapturedFrame f;
    uint64_t last = 0;
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(wait_frame(cap, f, last, 5000)) << "picture " << i;
        last = f.seq;
        ASSERT_EQ(f.width, 200);
        ASSERT_EQ(f.height, 150);
        EXPECT_EQ(pixel(f, 0, 0), drawn);
        EXPECT_EQ(pixel(f, 199, 149), drawn);
    }
    EXPECT_FALSE(cap.copy_from_screen);
    ScreenRect want;
    want.left = 100;
    want.top = 100;
    want.right = 300;
    want.bottom = 250;
    EXPECT_EQ(cap.client_rect.get(), want);
    cap.stop();
}

// Pictures 1 to 6 come black from PrintWindow, the line follows the sixth,
// and from the seventh on the pictures are copied from the screen.
TEST(WindowCaptureWine, BlackDrawingSwitchesToScreenCopies) {
    const COLORREF shown = RGB(10, 180, 60);
    TestWindow window(500, 300, 120, 90, {shown, BLACK});
    testing::internal::CaptureStdout();
    mv::WindowCapture cap;
    cap.start(window.hwnd(), 40);
    CapturedFrame f;
    uint64_t last = 0;
    bool saw_black = false;
    while (last < 12) {
        ASSERT_TRUE(wait_frame(cap, f, last, 5000));
        last = f.seq;
        const COLORREF c = pixel(f, 60, 45);
        if (f.seq <= 6) {
            EXPECT_EQ(c, BLACK) << "picture " << f.seq;
            saw_black = true;
        } else {
            EXPECT_EQ(c, shown) << "picture " << f.seq;
        }
    }
    cap.stop();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(saw_black);
    EXPECT_TRUE(cap.copy_from_screen);
    EXPECT_EQ(count_of(log, "fönster: PrintWindow ger svart bild – kopierar från skärmen i stället"), 1u) << log;
}

TEST(WindowCaptureWine, NoPicturesWhileTooSmallOrMinimised) {
    const COLORREF colour = RGB(90, 90, 250);
    TestWindow window(50, 600, 200, 7, {colour, colour});
    mv::WindowCapture cap;
    cap.start(window.hwnd(), 20);
    CapturedFrame f;
    EXPECT_FALSE(wait_frame(cap, f, 0, 600)) << "a 7 pixel high window";
    EXPECT_EQ(cap.client_rect.get().bottom - cap.client_rect.get().top, 7);

    SetWindowPos(window.hwnd(), nullptr, 0, 0, 200, 100, SWP_NOMOVE | SWP_NOZORDER);
    ASSERT_TRUE(wait_frame(cap, f, 0, 2000)) << "restored to 100 pixels";
    EXPECT_EQ(f.height, 100);

    ShowWindowAsync(window.hwnd(), SW_MINIMIZE);
    for (int i = 0; i < 100 && !IsIconic(window.hwnd()); ++i) Sleep(10);
    ASSERT_TRUE(IsIconic(window.hwnd()));
    Sleep(200);
    const uint64_t minimised = cap.slot.frame_counter();
    Sleep(500);
    EXPECT_EQ(cap.slot.frame_counter(), minimised);

    ShowWindowAsync(window.hwnd(), SW_RESTORE);
    EXPECT_TRUE(wait_frame(cap, f, minimised, 2000)) << "restored";
    cap.stop();
}

TEST(WindowCaptureWine, CaptureEndsWhenItsWindowIsDestroyed) {
    const COLORREF colour = RGB(250, 250, 0);
    TestWindow window(700, 100, 100, 100, {colour, colour});
    HWND hwnd = window.hwnd();
    mv::WindowCapture cap;
    cap.start(hwnd, 20);
    CapturedFrame f;
    ASSERT_TRUE(wait_frame(cap, f, 0, 5000));
    window.close();
    ASSERT_FALSE(IsWindow(hwnd));
    Sleep(300);
    const uint64_t after = cap.slot.frame_counter();
    Sleep(300);
    EXPECT_EQ(cap.slot.frame_counter(), after);
    // The last picture stays; a reader that has it gets nothing new.
    EXPECT_TRUE(cap.get_frame(f, 0));
    EXPECT_FALSE(cap.get_frame(f, f.seq));
    EXPECT_TRUE(cap.running.load());  // ended by itself, not stopped
    cap.stop();
}

}  // namespace
