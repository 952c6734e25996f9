// DesktopSource in this process under Wine, against a window of the test's
// own: window search by title, pictures, a closed window, failed starts,
// repeated closes and the shared monitor grabber. (Injected input is tested
// end to end with a program of its own, desktop_e2e_test.)
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "host/desktop/desktop_source.h"
#include "host/session.h"

namespace {

// A white top-level window on a thread of its own.
class TestWindow {
public:
    // Waits in 10 ms steps until the window thread stores its handle. The thread reads title in
    // CreateWindowW before that store, so title only needs to live as long as this constructor.
    explicit TestWindow(const wchar_t* title) {
        thread_ = std::thread([this, title] { run(title); });
        while (!hwnd_.load()) Sleep(10);
    }
    // WM_CLOSE goes to DefWindowProcW, which destroys the window. WM_DESTROY then posts the quit
    // message that ends the loop in run, so the join returns.
    ~TestWindow() {
        close();
        thread_.join();
    }
    HWND hwnd() const { return hwnd_.load(); }
    void close() { PostMessageW(hwnd(), WM_CLOSE, 0, 0); }

private:
    static LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
        switch (msg) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(w, &ps);
            RECT r;
            GetClientRect(w, &r);
            FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
            EndPaint(w, &ps);
            return 0;
        }
        // Fills the device context passed in wp with white, so a request to draw the client area
        // into another context gets the same picture as WM_PAINT.
        case WM_PRINTCLIENT: {
            RECT r;
            GetClientRect(w, &r);
            FillRect(reinterpret_cast<HDC>(wp), &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
            return 0;
        }
        case WM_DESTROY: PostQuitMessage(0); return 0;
        }
        return DefWindowProcW(w, msg, wp, lp);
    }
    // Every TestWindow registers the same class. A second registration fails because the class
    // exists, and CreateWindowW then uses the one already registered with this same procedure. The
    // loop ends when GetMessageW returns 0 for the quit message, or below 0 on error.
    void run(const wchar_t* title) {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"MvDesktopSourceTest";
        RegisterClassW(&wc);
        HWND w = CreateWindowW(L"MvDesktopSourceTest", title, WS_OVERLAPPEDWINDOW, 50, 50, 300, 200, nullptr, nullptr,
                               wc.hInstance, nullptr);
        ShowWindow(w, SW_SHOWNORMAL);
        UpdateWindow(w);
        hwnd_.store(w);
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
    std::atomic<HWND> hwnd_{nullptr};
    std::thread thread_;
};

// Sets the key "ljud" to "av" in every config, replacing any value the caller passed for it.
mv::AppCfg app(const std::string& type, mv::KeyMap keys) {
    mv::AppCfg a;
    a.id = 1;
    a.name = "prov";
    a.type = type;
    keys["ljud"] = "av";
    a.keys = keys;
    return a;
}

// Polls every 20 ms until get_frame gives a frame after sequence last, with 0 meaning none seen.
// The wait goes in 20 ms steps, so 5000 gives at most 250 tries.
bool wait_frame(mv::DesktopSource& src, mv::CapturedFrame& f, uint64_t last, int ms) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (src.get_frame(f, last)) return true;
        Sleep(20);
    }
    return false;
}

TEST(DesktopSource, WindowByTitleGivesPicturesOfItsSize) {
    TestWindow window(L"Källprov fönster 7");
    mv::Session session;
    mv::DesktopSource src("fonster");
    std::string error;
    // "prov fön" occurs inside the title rather than at its start, so the window is found by part
    // of its title.
    ASSERT_TRUE(src.open(session, app("fonster", {{"fonster", "prov fön"}}), error)) << error;
    EXPECT_TRUE(src.absolute_pointer());
    EXPECT_EQ(src.capture.hwnd, window.hwnd());
    mv::CapturedFrame f;
    ASSERT_TRUE(wait_frame(src, f, 0, 5000));
    RECT client;
    GetClientRect(window.hwnd(), &client);
    // The client rectangle starts at 0,0, so right and bottom are its width and height.
    EXPECT_EQ(f.width, client.right);
    EXPECT_EQ(f.height, client.bottom);
    int32_t w = 0, h = 0;
    src.frame_size(w, h);
    EXPECT_EQ(w, f.width);
    EXPECT_EQ(h, f.height);
    // Closing twice checks that a second close does no harm.
    src.close();
    src.close();
}

TEST(DesktopSource, ClosedWindowEndsTheSourceAndItsPictures) {
    auto window = std::make_unique<TestWindow>(L"Stängs snart");
    mv::Session session;
    mv::DesktopSource src("fonster");
    std::string error;
    ASSERT_TRUE(src.open(session, app("fonster", {{"fonster", "Stängs"}}), error)) << error;
    mv::CapturedFrame f;
    ASSERT_TRUE(wait_frame(src, f, 0, 5000));
    EXPECT_TRUE(src.is_alive());
    // Destroying the TestWindow closes the window and ends its thread. The 300 ms pause gives the
    // source time to notice.
    window.reset();
    Sleep(300);
    EXPECT_FALSE(src.is_alive());
    uint64_t last = f.seq;
    while (src.get_frame(f, last)) last = f.seq;  // pictures stored before the end
    // Once the stored pictures are drained, a closed window gives no new one.
    EXPECT_FALSE(src.get_frame(f, last));
    src.close();
}

TEST(DesktopSource, FailedStartsReportAndCloseHarmlessly) {
    struct Case {
        const char* type;
        mv::KeyMap keys;
        const char* error;
    };
    const Case cases[] = {
        {"program", {{"exe", "C:\\finns\\inte\\alls.exe"}}, "kunde inte starta C:\\finns\\inte\\alls.exe"},
        {"fonster", {{"exe", "C:\\finns\\inte\\alls.exe"}, {"fonster", "x"}}, "kunde inte starta C:\\finns\\inte\\alls.exe"},
    };
    for (const Case& c : cases) {
        mv::Session session;
        mv::DesktopSource src(c.type);
        std::string error;
        // Both cases name a program that does not exist, so open fails with the start error even
        // for the window type that also names a title.
        EXPECT_FALSE(src.open(session, app(c.type, c.keys), error));
        EXPECT_EQ(error, c.error);
        src.close();
        src.close();
        // process must be null after the failed start and after both closes.
        EXPECT_EQ(src.process, nullptr);
    }
}

TEST(DesktopSource, MonitorSourcesShareOneGrabberAndItsInterval) {
    mv::Session fast, slow;
    fast.fps = 60;
    slow.fps = 30;
    mv::DesktopSource a("skarm"), b("program");
    std::string error;
    // Both sources name monitor 41 and so share one grabber; the "program" source b gets it too.
    ASSERT_TRUE(a.open(slow, app("skarm", {{"skarm", "41"}}), error));
    ASSERT_TRUE(b.open(fast, app("program", {{"skarm", "41"}}), error));
    EXPECT_FALSE(b.absolute_pointer());
    ASSERT_NE(a.grabber, nullptr);
    EXPECT_EQ(a.grabber, b.grabber);
    mv::ScreenGrabber* g = a.grabber;
    EXPECT_EQ(g->users.load(), 2);
    // 16 is 1000/60 in integer division: the grabber runs at the interval of the faster session,
    // although a opened first at 30 fps.
    EXPECT_EQ(g->interval_ms.load(), 16);
    a.close();
    b.close();
    EXPECT_EQ(g->users.load(), 0);
    // The interval keeps its last value after all users leave, and a monitor source still reports
    // alive after close.
    EXPECT_EQ(g->interval_ms.load(), 16);
    EXPECT_TRUE(a.is_alive());
}

}  // namespace
