// The main window's procedure under Wine: which messages become which bytes
// on the wire in each screen mode, home-screen navigation, the address bar,
// the release of held keys and buttons, the caption and closing.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "client/win/ui.h"
#include "proto/protocol.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Wire {
    uint8_t type;
    Bytes payload;
    bool operator==(const Wire& o) const { return type == o.type && payload == o.payload; }
};

std::ostream& operator<<(std::ostream& os, const Wire& w) {
    os << "type 0x" << std::hex << (int)w.type << " [";
    for (uint8_t b : w.payload) os << " " << (int)b;
    return os << " ]" << std::dec;
}

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        WSADATA wsa;
        ASSERT_EQ(WSAStartup(0x0101, &wsa), 0);
        client_locks_init();
        WNDCLASSA wc = {};
        wc.lpfnWndProc = main_wnd_proc;
        wc.hInstance = GetModuleHandleA(NULL);
        wc.lpszClassName = "MorvalixWindowTest";
        ASSERT_NE(RegisterClassA(&wc), 0);
    }
};
::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new Environment);

const char* const MARK = "mark";

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = inet_addr("127.0.0.1");
        ASSERT_EQ(bind(listener, (sockaddr*)&sa, sizeof sa), 0);
        int len = sizeof sa;
        getsockname(listener, (sockaddr*)&sa, &len);
        listen(listener, 1);
        SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(connect(client, (sockaddr*)&sa, sizeof sa), 0);
        host_ = accept(listener, NULL, NULL);
        closesocket(listener);
        ASSERT_NE(host_, INVALID_SOCKET);
        net_socket = (net_handle)client;
        connected = 1;

        screen_mode = pointer_absolute = running_kind = 0;
        app_count = selected_app = 0;
        quit_requested = 0;
        frame_width = 320;
        frame_height = 240;
        web_address[0] = 0;
        held_clear(&held_input);
        MSG msg;
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        }
        main_window = CreateWindowExA(0, "MorvalixWindowTest", "Morvalix! 1.0.0", WS_POPUP, 0, 0, 640, 480,
                                      NULL, NULL, GetModuleHandleA(NULL), NULL);
        if (main_window == NULL) GTEST_SKIP() << "no window can be made here (no display for Wine?)";
    }

    void TearDown() override {
        if (IsWindow(main_window)) DestroyWindow(main_window);
        main_window = NULL;
        connected = 0;
        net_close_socket();
        closesocket(host_);
    }

    LRESULT post(UINT message, WPARAM wparam = 0, LPARAM lparam = 0) {
        return main_wnd_proc(main_window, message, wparam, lparam);
    }

    void apps(int count) {
        for (int i = 0; i < count; i++) {
            app_list[i].id = (uint16_t)(100 + i);
            app_list[i].kind = 1;
            strcpy(app_list[i].name, "app");
        }
        app_count = count;
    }

    // Everything the client sent since the last call: a marker message is
    // sent behind it and the host side reads up to the marker.
    std::vector<Wire> sent() {
        send_msg(proto::CL_TEXT, MARK, 4);
        std::vector<Wire> out;
        for (;;) {
            uint8_t header[5];
            if (!read_exact(header, 5)) {
                ADD_FAILURE() << "connection closed";
                return out;
            }
            Wire w = {header[4], Bytes(proto::get_u32(header))};
            if (!w.payload.empty() && !read_exact(w.payload.data(), (int)w.payload.size())) {
                ADD_FAILURE() << "connection closed";
                return out;
            }
            if (w.type == proto::CL_TEXT && w.payload == Bytes(MARK, MARK + 4)) return out;
            out.push_back(w);
        }
    }

    bool read_exact(uint8_t* p, int n) {
        while (n > 0) {
            int r = recv(host_, (char*)p, n, 0);
            if (r <= 0) return false;
            p += r;
            n -= r;
        }
        return true;
    }

    SOCKET host_ = INVALID_SOCKET;
};

LPARAM key_data(int scan, bool extended = false) {
    return (LPARAM)(1 | (scan << 16) | (extended ? 1 << 24 : 0));
}

LPARAM point(int x, int y) {
    return (LPARAM)(((uint32_t)(uint16_t)y << 16) | (uint16_t)x);
}

TEST_F(MainWindow, RoutesInputByScreenMode) {
    struct Case {
        const char* what;
        int mode, absolute, kind;
        UINT message;
        WPARAM wparam;
        LPARAM lparam;
        std::vector<Wire> expected;
    };
    const UINT WHEEL = 0x020A;
    const std::vector<Case> cases = {
        {"key down in an app", 1, 1, 1, WM_KEYDOWN, 'A', key_data(0x1E), {{0x41, {0x41, 0x1E, 0, 1}}}},
        {"extended key", 1, 1, 1, WM_KEYDOWN, VK_CONTROL, key_data(0x1D, true), {{0x41, {0x11, 0x1D, 1, 1}}}},
        {"key up in an app", 1, 1, 1, WM_KEYUP, 'A', key_data(0x1E), {{0x41, {0x41, 0x1E, 0, 0}}}},
        {"Alt+F4 goes to the host", 1, 1, 1, WM_SYSKEYDOWN, VK_F4, key_data(0x3E), {{0x41, {0x73, 0x3E, 0, 1}}}},
        {"F8 up never sent", 1, 1, 1, WM_KEYUP, VK_F8, key_data(0x42), {}},
        {"F12 up never sent", 1, 1, 1, WM_KEYUP, VK_F12, key_data(0x58), {}},
        {"F6 up sent", 1, 1, 3, WM_KEYUP, VK_F6, key_data(0x40), {{0x41, {0x75, 0x40, 0, 0}}}},
        {"F6 in a non-web app is a key", 1, 1, 1, WM_KEYDOWN, VK_F6, key_data(0x40), {{0x41, {0x75, 0x40, 0, 1}}}},
        {"F9 on the home screen", 0, 1, 0, WM_KEYDOWN, VK_F9, key_data(0x43), {{0x4A, {}}}},
        {"key down on the home screen", 0, 1, 0, WM_KEYDOWN, 'A', key_data(0x1E), {}},
        {"key up on the home screen", 0, 1, 0, WM_KEYUP, 'A', key_data(0x1E), {}},
        {"euro sign", 1, 1, 1, WM_CHAR, 0x80, 0, {{0x42, {0xAC, 0x20}}}},
        {"unassigned byte dropped", 1, 1, 1, WM_CHAR, 0x81, 0, {}},
        {"control character dropped", 1, 1, 1, WM_CHAR, 0x0D, 0, {}},
        {"character on the home screen", 0, 1, 0, WM_CHAR, 'a', 0, {}},
        {"wheel in an app", 1, 1, 1, WHEEL, (WPARAM)((uint32_t)(uint16_t)-120 << 16), 0, {{0x46, {0x88, 0xFF}}}},
        {"pointer at the far corner", 1, 1, 1, WM_MOUSEMOVE, 0, point(639, 479), {{0x44, {0x3F, 1, 0xEF, 0}}}},
        {"pointer dragged out", 1, 1, 1, WM_MOUSEMOVE, 0, point(-20, 900), {{0x44, {0, 0, 0xEF, 0}}}},
        {"move without a lock", 1, 0, 1, WM_MOUSEMOVE, 0, point(10, 10), {}},
        {"move on the home screen", 0, 1, 0, WM_MOUSEMOVE, 0, point(10, 10), {}},
        {"button down, absolute", 1, 1, 1, WM_RBUTTONDOWN, 0, point(10, 20),
         {{0x44, {5, 0, 10, 0}}, {0x45, {2, 1}}}},
        {"button down, relative", 1, 0, 1, WM_MBUTTONDOWN, 0, point(10, 20), {{0x45, {3, 1}}}},
        {"button up", 1, 1, 1, WM_LBUTTONUP, 0, point(10, 20), {{0x45, {1, 0}}}},
        {"button up on the home screen", 0, 1, 0, WM_LBUTTONUP, 0, point(10, 20), {}},
    };
    for (const Case& c : cases) {
        screen_mode = c.mode;
        pointer_absolute = c.absolute;
        running_kind = c.kind;
        held_clear(&held_input);
        EXPECT_EQ(post(c.message, c.wparam, c.lparam), 0) << c.what;
        EXPECT_EQ(sent(), c.expected) << c.what;
        ReleaseCapture();
    }
    EXPECT_TRUE(IsWindow(main_window)) << "Alt+F4 must not close the window";
    EXPECT_EQ(post(WM_ERASEBKGND), 1);
}

TEST_F(MainWindow, HomeScreenSelectsAndLaunches) {
    apps(3);
    const UINT WHEEL = 0x020A;
    post(WM_KEYDOWN, VK_UP);
    EXPECT_EQ(selected_app, 0);
    post(WM_KEYDOWN, VK_DOWN);
    post(WM_KEYDOWN, VK_DOWN);
    post(WM_KEYDOWN, VK_DOWN);
    EXPECT_EQ(selected_app, 2);
    post(WHEEL, (WPARAM)(240 << 16));
    EXPECT_EQ(selected_app, 1);
    EXPECT_EQ(sent(), std::vector<Wire>{});

    post(WM_KEYDOWN, VK_RETURN);
    EXPECT_EQ(sent(), (std::vector<Wire>{{0x48, {101, 0}}}));

    post(WM_LBUTTONDOWN, 0, point(300, 117));  // above the first row
    post(WM_LBUTTONDOWN, 0, point(300, 118 + 26 * 3));  // below the last row
    EXPECT_EQ(selected_app, 1);
    post(WM_RBUTTONDOWN, 0, point(300, 118));  // selects row 0 only
    EXPECT_EQ(selected_app, 0);
    EXPECT_EQ(sent(), std::vector<Wire>{});
    post(WM_MBUTTONDOWN, 0, point(300, 143));  // row 0 again: launch
    EXPECT_EQ(sent(), (std::vector<Wire>{{0x48, {100, 0}}}));

    app_count = 0;
    selected_app = 0;
    post(WM_KEYDOWN, VK_RETURN);
    EXPECT_EQ(sent(), std::vector<Wire>{});
}

TEST_F(MainWindow, HeldKeysAndButtonsAreReleasedOnF9AndDeactivation) {
    screen_mode = 1;
    pointer_absolute = 1;
    post(WM_KEYDOWN, VK_SHIFT, key_data(0x2A));
    post(WM_KEYDOWN, 'B', key_data(0x30));
    post(WM_KEYDOWN, 'C', key_data(0x2E));
    post(WM_KEYUP, 'C', key_data(0x2E));
    post(WM_LBUTTONDOWN, 0, point(0, 0));
    ReleaseCapture();
    sent();
    post(WM_KEYDOWN, VK_F9, key_data(0x43));
    EXPECT_EQ(sent(), (std::vector<Wire>{{0x41, {0x10, 0x2A, 0, 0}},
                                         {0x41, {0x42, 0x30, 0, 0}},
                                         {0x45, {1, 0}},
                                         {0x4A, {}}}));

    post(WM_KEYDOWN, 'B', key_data(0x30));
    sent();
    post(WM_ACTIVATE, WA_INACTIVE);
    EXPECT_EQ(sent(), (std::vector<Wire>{{0x41, {0x42, 0x30, 0, 0}}}));
    post(WM_ACTIVATE, WA_INACTIVE);
    EXPECT_EQ(sent(), std::vector<Wire>{});
}

TEST_F(MainWindow, AddressBarSendsTypedAddressOnEnterAndNothingOnEscape) {
    screen_mode = 1;
    pointer_absolute = 1;
    running_kind = proto::KIND_WEB;
    strcpy(web_address, "http://old.example/");
    post(WM_KEYDOWN, VK_F6, key_data(0x40));
    HWND bar = (HWND)address_bar;
    ASSERT_NE(bar, (HWND)NULL);
    char text[256];
    GetWindowTextA(bar, text, sizeof text);
    EXPECT_STREQ(text, "http://old.example/");
    post(WM_KEYDOWN, VK_F6, key_data(0x40));  // cannot open twice
    EXPECT_EQ((HWND)address_bar, bar);

    SetWindowTextA(bar, "r\xE4ksm\xF6rg\xE5s");
    SendMessageA(bar, WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(address_bar, nullptr);
    EXPECT_FALSE(IsWindow(bar));
    EXPECT_STREQ(web_address, "r\xE4ksm\xF6rg\xE5s");
    const char* utf8 = "r\xC3\xA4ksm\xC3\xB6rg\xC3\xA5s";
    Bytes payload = {0};
    payload.insert(payload.end(), utf8, utf8 + strlen(utf8));
    EXPECT_EQ(sent(), (std::vector<Wire>{{0x49, payload}}));

    post(WM_KEYDOWN, VK_F6, key_data(0x40));
    bar = (HWND)address_bar;
    ASSERT_NE(bar, (HWND)NULL);
    SetWindowTextA(bar, "");
    SendMessageA(bar, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(address_bar, nullptr);
    EXPECT_EQ(sent(), std::vector<Wire>{});

    post(WM_KEYDOWN, VK_F6, key_data(0x40));
    bar = (HWND)address_bar;
    SetWindowTextA(bar, "");
    SendMessageA(bar, WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(sent(), (std::vector<Wire>{{0x49, {0}}}));  // only the command byte
}

TEST_F(MainWindow, CaptionComesFromTheWindowThreadAndCloseEndsTheProgram) {
    strcpy(caption_text, "Morvalix! - Sida");
    post(WM_APP_CAPTION);
    char text[64];
    GetWindowTextA(main_window, text, sizeof text);
    EXPECT_STREQ(text, "Morvalix! - Sida");

    post(WM_KEYDOWN, VK_F11);
    EXPECT_EQ(stats_visible, 1);
    post(WM_KEYDOWN, VK_F11);
    EXPECT_EQ(stats_visible, 0);

    post(WM_CLOSE);
    EXPECT_EQ(quit_requested, 1);
    EXPECT_FALSE(IsWindow(main_window));
    MSG msg;
    EXPECT_TRUE(PeekMessageA(&msg, NULL, WM_QUIT, WM_QUIT, PM_REMOVE));
}

}  // namespace
