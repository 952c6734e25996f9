// Input capture on the window thread: the mouse lock of the relative mouse,
// the messages for keys, buttons, pointer and joystick (their bytes come from
// client/input.cpp), the release of whatever is still held down on the host,
// and the address bar of web apps.
#include <string.h>

#include "client/win/ui.h"
#include "proto/protocol.h"

LockCentre lock_centre;
WNDPROC address_bar_proc = NULL;
JoyRecord joystick_last;
HeldInput held_input;
static HFONT address_font = NULL;

static_assert(sizeof(JOYINFOEX) == sizeof(JoyRecord), "JoyRecord mirrors JOYINFOEX");

int want_mouse_lock(void) {
    return atomic_get(&connected) && atomic_get(&screen_mode) == 1 && !atomic_get(&pointer_absolute) &&
           address_bar == NULL;
}

void set_mouse_lock(int want) {
    if (want && !atomic_get(&mouse_locked) && GetForegroundWindow() == main_window) {
        RECT client;
        GetClientRect(main_window, &client);
        POINT top_left = {client.left, client.top};
        POINT bottom_right = {client.right, client.bottom};
        ClientToScreen(main_window, &top_left);
        ClientToScreen(main_window, &bottom_right);
        RECT clip = {top_left.x, top_left.y, bottom_right.x, bottom_right.y};
        ClipCursor(&clip);
        ShowCursor(FALSE);
        SetCapture(main_window);
        recenter_cursor();
        atomic_set(&mouse_locked, 1);
    } else if (!want && atomic_get(&mouse_locked)) {
        ClipCursor(NULL);
        ShowCursor(TRUE);
        ReleaseCapture();
        atomic_set(&mouse_locked, 0);
    }
}

void recenter_cursor(void) {
    RECT client;
    GetClientRect(main_window, &client);
    lock_centre.x = client.right / 2;
    lock_centre.y = client.bottom / 2;
    POINT p = {lock_centre.x, lock_centre.y};
    ClientToScreen(main_window, &p);
    SetCursorPos(p.x, p.y);
}

void send_relative_move(int x, int y) {
    int dx = x - lock_centre.x, dy = y - lock_centre.y;
    if (dx == 0 && dy == 0) return;  // the echo of the re-centring
    int sensitivity = client_settings.mouse_sensitivity;
    uint8_t payload[INPUT_MOUSE_BYTES];
    int n = input_mouse_rel_payload(payload, input_scale_rel(dx, sensitivity), input_scale_rel(dy, sensitivity));
    send_msg(proto::CL_MOUSE_REL, payload, n);
    recenter_cursor();
}

void send_pointer(int x, int y) {
    RECT client;
    GetClientRect(main_window, &client);
    int fx, fy;
    if (!input_map_pointer(x, y, client.right, client.bottom, atomic_get(&frame_width),
                           atomic_get(&frame_height), &fx, &fy))
        return;
    uint8_t payload[INPUT_MOUSE_BYTES];
    send_msg(proto::CL_MOUSE_ABS, payload, input_mouse_abs_payload(payload, fx, fy));
}

void send_key(UINT vk, LPARAM key_data, int down) {
    uint16_t scan = input_scan_code((uint32_t)key_data);
    uint8_t payload[INPUT_KEY_BYTES];
    send_msg(proto::CL_KEY, payload, input_key_payload(payload, vk, scan, down));
    held_note_key(&held_input, vk, scan, down);
}

void send_button(int button, int down) {
    uint8_t payload[INPUT_BUTTON_BYTES];
    send_msg(proto::CL_BUTTON, payload, input_button_payload(payload, button, down));
    held_note_button(&held_input, button, down);
}

static void send_held_release(uint8_t type, const uint8_t* payload, int32_t length, void*) {
    send_msg(type, payload, length);
}

void release_held_input(void) {
    held_release_all(&held_input, send_held_release, NULL);
}

void poll_joystick(void) {
    if (!client_settings.joystick || !atomic_get(&joystick_present) || !atomic_get(&connected) ||
        atomic_get(&screen_mode) != 1)
        return;
    JOYINFOEX info;
    memset(&info, 0, sizeof info);
    info.dwSize = sizeof info;
    info.dwFlags = JOY_RETURNALL;
    if (joyGetPosEx(JOYSTICKID1, &info) != JOYERR_NOERROR) {
        atomic_set(&joystick_present, 0);  // unplugged: no more polling in this run
        return;
    }
    JoyRecord now;
    memcpy(&now, &info, sizeof now);
    if (!input_joystick_changed(&now, &joystick_last)) return;
    joystick_last = now;
    uint8_t payload[INPUT_JOYSTICK_BYTES];
    send_msg(proto::CL_JOYSTICK, payload, input_joystick_payload(payload, &now));
}

void open_address_bar(void) {
    if (address_bar != NULL) return;
    set_mouse_lock(0);
    // The bar takes the keyboard: releases of keys held now would go to it.
    release_held_input();

    RECT client;
    GetClientRect(main_window, &client);
    char address[256];
    memcpy(address, web_address, sizeof address - 1);
    address[sizeof address - 1] = 0;
    HWND edit = CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", address, WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL,
                                4, 4, client.right - 8, 24, main_window, (HMENU)0, app_instance, NULL);
    if (edit == NULL) return;
    address_font = CreateFontA(17, 0, 0, 0, 400, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                               CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, "Arial");
    SendMessageA(edit, WM_SETFONT, (WPARAM)address_font, TRUE);
    address_bar_proc = (WNDPROC)SetWindowLongPtrA(edit, GWLP_WNDPROC, (LONG_PTR)addr_edit_proc);
    address_bar = edit;
    SendMessageA(edit, EM_SETSEL, 0, -1);
    SetFocus(edit);
}

static void close_address_bar(void) {
    HWND edit = (HWND)address_bar;
    address_bar = NULL;
    DestroyWindow(edit);
    if (address_font != NULL) {
        DeleteObject(address_font);
        address_font = NULL;
    }
    SetFocus(main_window);
}

static void send_address(HWND edit) {
    char text[256];
    GetWindowTextA(edit, text, sizeof text);
    uint8_t payload[1 + 510];
    payload[0] = (uint8_t)proto::CMD_GO;
    int32_t n = latin1_to_utf8(text, payload + 1, 510);
    send_msg(proto::CL_ADDRESS, payload, 1 + n);
    memcpy(web_address, text, strlen(text) + 1);
}

LRESULT CALLBACK addr_edit_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_KEYDOWN && wparam == VK_RETURN) {
        send_address(window);
        close_address_bar();
        return 0;
    }
    if (message == WM_KEYDOWN && wparam == VK_ESCAPE) {
        close_address_bar();
        return 0;
    }
    if (message == WM_CHAR && (wparam == 0x0D || wparam == 0x1B)) return 0;  // no beep
    return CallWindowProcA(address_bar_proc, window, message, wparam, lparam);
}
