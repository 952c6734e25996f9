// The main window's procedure: one small handler per message. It decides,
// per screen mode, which user actions stay local (home-screen navigation,
// the function keys F6 and F8 to F12) and which go to the host, runs the
// 15 ms tick and reacts to the connection thread's posted messages.
#include <stddef.h>
#include <string.h>

#include "client/win/ui.h"
#include "proto/protocol.h"

// Wheel messages come on Windows 98 with a wheel mouse driver; Windows 95's
// headers and system know no such message, so the number is spelt out.
static const UINT MESSAGE_MOUSEWHEEL = 0x020A;

void invalidate_main(void) {
    InvalidateRect(main_window, NULL, FALSE);
}

static void relock(void) {
    set_mouse_lock(want_mouse_lock());
}

static void quit_program(void) {
    atomic_set(&quit_requested, 1);
    DestroyWindow(main_window);
}

static void launch_app(int row) {
    frame_lock_enter();
    int valid = row >= 0 && row < atomic_get(&app_count);
    uint16_t id = valid ? app_list[row].id : 0;
    frame_lock_leave();
    if (!valid) return;
    uint8_t payload[INPUT_LAUNCH_BYTES];
    send_msg(proto::CL_LAUNCH, payload, input_launch_payload(payload, id));
}

static void open_settings(void) {
    set_mouse_lock(0);
    if (settings_dialog(0)) {
        atomic_set(&reconnect_requested, 1);
        net_close_socket();
    }
}

// A key-down on the home screen: selection and launch, then a repaint.
static void home_key_down(UINT vk) {
    int selected = atomic_get(&selected_app);
    int row = home_key(vk, &selected, atomic_get(&app_count));
    atomic_set(&selected_app, (int32_t)selected);
    if (row >= 0) launch_app(row);
    invalidate_main();
}

static LRESULT on_key_down(WPARAM wparam, LPARAM lparam) {
    UINT vk = (UINT)wparam;
    int mode = atomic_get(&screen_mode);
    if (vk == VK_F12) {
        quit_program();
    } else if (vk == VK_F11) {
        atomic_set(&stats_visible, atomic_get(&stats_visible) ? 0 : 1);
        invalidate_main();
    } else if (vk == VK_F10) {
        open_settings();
    } else if (vk == VK_F9) {
        // Nothing may stay pressed on the host once the app is left.
        release_held_input();
        send_msg(proto::CL_MENU, NULL, 0);
    } else if (vk == VK_F8 && mode == 1) {
        atomic_set(&pointer_absolute, atomic_get(&pointer_absolute) ? 0 : 1);
        relock();
        invalidate_main();
    } else if (vk == VK_F6 && mode == 1 && atomic_get(&running_kind) == proto::KIND_WEB) {
        open_address_bar();
    } else if (mode != 0) {
        send_key(vk, lparam, 1);
    } else {
        home_key_down(vk);
    }
    return 0;
}

static LRESULT on_key_up(WPARAM wparam, LPARAM lparam) {
    UINT vk = (UINT)wparam;
    if (vk >= VK_F8 && vk <= VK_F12) return 0;
    if (atomic_get(&screen_mode) == 1) send_key(vk, lparam, 0);
    return 0;
}

static LRESULT on_char(WPARAM wparam, LPARAM) {
    if (atomic_get(&screen_mode) != 1) return 0;
    uint16_t code = input_char_code((uint32_t)wparam);
    if (code == 0) return 0;
    uint8_t payload[INPUT_CHAR_BYTES];
    send_msg(proto::CL_CHAR, payload, input_char_payload(payload, code));
    return 0;
}

// Alt with a letter: no beep, no menu.
static LRESULT on_sys_char(WPARAM, LPARAM) {
    return 0;
}

static int client_x(LPARAM lparam) { return (int)(short)LOWORD(lparam); }
static int client_y(LPARAM lparam) { return (int)(short)HIWORD(lparam); }

static LRESULT on_mouse_move(WPARAM, LPARAM lparam) {
    if (atomic_get(&screen_mode) != 1) return 0;
    if (atomic_get(&pointer_absolute))
        send_pointer(client_x(lparam), client_y(lparam));
    else if (atomic_get(&mouse_locked))
        send_relative_move(client_x(lparam), client_y(lparam));
    return 0;
}

static void button_down(int button, LPARAM lparam) {
    if (atomic_get(&screen_mode) == 0) {
        int count = atomic_get(&app_count);
        if (home_row_at(client_y(lparam), count) < 0) return;  // no row there
        int selected = atomic_get(&selected_app);
        int row = home_click(client_y(lparam), &selected, count);
        if (row >= 0) launch_app(row);
        atomic_set(&selected_app, (int32_t)selected);
        invalidate_main();
        return;
    }
    if (atomic_get(&pointer_absolute)) {
        SetCapture(main_window);
        send_pointer(client_x(lparam), client_y(lparam));
    } else {
        relock();
    }
    send_button(button, 1);
}

static void button_up(int button) {
    if (atomic_get(&screen_mode) != 1) return;
    if (atomic_get(&pointer_absolute)) ReleaseCapture();
    send_button(button, 0);
}

static LRESULT on_lbutton_down(WPARAM, LPARAM lparam) { button_down(1, lparam); return 0; }
static LRESULT on_rbutton_down(WPARAM, LPARAM lparam) { button_down(2, lparam); return 0; }
static LRESULT on_mbutton_down(WPARAM, LPARAM lparam) { button_down(3, lparam); return 0; }
static LRESULT on_lbutton_up(WPARAM, LPARAM) { button_up(1); return 0; }
static LRESULT on_rbutton_up(WPARAM, LPARAM) { button_up(2); return 0; }
static LRESULT on_mbutton_up(WPARAM, LPARAM) { button_up(3); return 0; }

static LRESULT on_wheel(WPARAM wparam, LPARAM) {
    int delta = (int)(short)HIWORD(wparam);
    if (atomic_get(&screen_mode) == 1) {
        uint8_t payload[INPUT_WHEEL_BYTES];
        send_msg(proto::CL_WHEEL, payload, input_wheel_payload(payload, delta));
        return 0;
    }
    int selected = atomic_get(&selected_app);
    home_wheel(delta, &selected, atomic_get(&app_count));
    atomic_set(&selected_app, (int32_t)selected);
    invalidate_main();
    return 0;
}

// The 15 ms tick: joystick, once a second the statistics and a ping, and the
// mouse lock.
static LRESULT on_timer(WPARAM, LPARAM) {
    uint32_t now = GetTickCount();
    poll_joystick();
    uint32_t dt = now - atomic_get(&stats_start);
    if (dt >= 1000) {
        uint32_t frames = atomic_swap(&frame_count, 0u);
        uint32_t bytes = atomic_swap(&byte_count, 0u);
        atomic_set(&shown_fps, frames * 1000 / dt);
        atomic_set(&shown_kbps, (bytes / 1024) * 1000 / dt);
        atomic_set(&stats_start, now);
        uint8_t payload[4];
        put_u32le(payload, now);
        send_msg(proto::CL_PING, payload, sizeof payload);
        if (atomic_get(&stats_visible) || atomic_get(&screen_mode) == 0) invalidate_main();
    }
    relock();
    return 0;
}

static LRESULT on_activate(WPARAM wparam, LPARAM) {
    if (LOWORD(wparam) != WA_INACTIVE) {
        relock();
    } else {
        set_mouse_lock(0);
        // Key and button releases now go to another window.
        release_held_input();
    }
    return 0;
}

static LRESULT on_paint(WPARAM, LPARAM) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(main_window, &ps);
    paint_window(dc);
    EndPaint(main_window, &ps);
    return 0;
}

// Painting covers the whole client area; erasing first would only flicker.
static LRESULT on_erase_background(WPARAM, LPARAM) {
    return 1;
}

// A decoded picture is shown at once, without waiting for WM_PAINT.
static LRESULT on_app_frame(WPARAM, LPARAM) {
    HDC dc = GetDC(main_window);
    paint_window(dc);
    ReleaseDC(main_window, dc);
    return 0;
}

static LRESULT on_app_state(WPARAM, LPARAM) {
    // The host's side is gone or back on its list: nothing is held there.
    if (!atomic_get(&connected) || atomic_get(&screen_mode) == 0) held_clear(&held_input);
    relock();
    invalidate_main();
    return 0;
}

// The connection thread asks for a new caption; only this thread sets it.
static LRESULT on_app_caption(WPARAM, LPARAM) {
    char caption[sizeof caption_text];
    memcpy(caption, caption_text, sizeof caption - 1);
    caption[sizeof caption - 1] = 0;
    SetWindowTextA(main_window, caption);
    return 0;
}

static LRESULT on_close(WPARAM, LPARAM) {
    quit_program();
    return 0;
}

static LRESULT on_destroy(WPARAM, LPARAM) {
    set_mouse_lock(0);
    PostQuitMessage(0);
    return 0;
}

typedef LRESULT (*MessageHandler)(WPARAM wparam, LPARAM lparam);
struct MessageRoute {
    UINT message;
    MessageHandler handler;
};

// Key-downs and system key-downs alike never reach the default procedure, so
// Alt and F10 open no system menu and Alt+F4 does not close the window.
static const MessageRoute routes[] = {
    {WM_KEYDOWN, on_key_down},
    {WM_SYSKEYDOWN, on_key_down},
    {WM_KEYUP, on_key_up},
    {WM_SYSKEYUP, on_key_up},
    {WM_CHAR, on_char},
    {WM_SYSCHAR, on_sys_char},
    {WM_MOUSEMOVE, on_mouse_move},
    {WM_LBUTTONDOWN, on_lbutton_down},
    {WM_RBUTTONDOWN, on_rbutton_down},
    {WM_MBUTTONDOWN, on_mbutton_down},
    {WM_LBUTTONUP, on_lbutton_up},
    {WM_RBUTTONUP, on_rbutton_up},
    {WM_MBUTTONUP, on_mbutton_up},
    {MESSAGE_MOUSEWHEEL, on_wheel},
    {WM_TIMER, on_timer},
    {WM_ACTIVATE, on_activate},
    {WM_PAINT, on_paint},
    {WM_ERASEBKGND, on_erase_background},
    {WM_APP_FRAME, on_app_frame},
    {WM_APP_STATE, on_app_state},
    {WM_APP_CAPTION, on_app_caption},
    {WM_CLOSE, on_close},
    {WM_DESTROY, on_destroy},
};

LRESULT CALLBACK main_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    for (size_t i = 0; i < sizeof routes / sizeof routes[0]; i++)
        if (routes[i].message == message) return routes[i].handler(wparam, lparam);
    return DefWindowProcA(window, message, wparam, lparam);
}
