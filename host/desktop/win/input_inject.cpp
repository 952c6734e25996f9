// The desktop sources' input operations: each client event becomes one
// SendInput call, aimed at the captured window (brought to the front first,
// or its modal dialog while it has one) or at the captured monitor's area. The records come from input_rules.
#include <windows.h>

#include <cstdlib>

#include "host/desktop/desktop_source.h"
#include "host/util.h"

namespace mv {

namespace {

// A virtual key that no keyboard layout assigns: pressed while Alt is held,
// it tells the window manager that the Alt press was part of a combination,
// so its release opens no menu.
constexpr WORD MENU_MASK_KEY = 0xE8;

void send_one(const InputEvent& e) {
    INPUT in;
    ZeroMemory(&in, sizeof in);
    if (e.mouse) {
        in.type = INPUT_MOUSE;
        in.mi.dx = e.dx;
        in.mi.dy = e.dy;
        in.mi.mouseData = e.data;
        in.mi.dwFlags = e.flags;
    } else {
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = e.vk;
        in.ki.wScan = e.scan;
        in.ki.dwFlags = e.flags;
    }
    SendInput(1, &in, sizeof in);
}

bool debug_keys() { return std::getenv("MV_DEBUG") != nullptr; }

INPUT key(WORD vk, DWORD flags) {
    INPUT in;
    ZeroMemory(&in, sizeof in);
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = flags;
    return in;
}

// An owned window that can take the input meant for its disabled owner.
bool usable_popup(HWND popup, HWND owner) {
    return popup && popup != owner && IsWindowVisible(popup) && IsWindowEnabled(popup);
}

// The window that input meant for hwnd must reach: while hwnd is disabled
// under a modal dialog it owns, that dialog (raising the owner instead would
// hide the dialog and leave the user unable to answer it); otherwise hwnd.
HWND input_target(HWND hwnd) {
    if (IsWindowEnabled(hwnd)) return hwnd;
    HWND popup = GetLastActivePopup(hwnd);
    if (!usable_popup(popup, hwnd)) popup = GetWindow(hwnd, GW_ENABLEDPOPUP);
    return usable_popup(popup, hwnd) ? popup : hwnd;
}

// True when window is owner or is owned by it, directly or through windows
// that owner owns (a dialog opened from a dialog).
bool owned_by(HWND window, HWND owner) {
    for (int depth = 0; window && depth < 16; depth++) {
        if (window == owner) return true;
        window = GetWindow(window, GW_OWNER);
    }
    return false;
}

}  // namespace

void focus_window(void* window) {
    HWND hwnd = static_cast<HWND>(window);
    if (!hwnd) return;
    if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
    const HWND target = input_target(hwnd);
    // A window that the captured one owns (its dialog, a tool window) holds
    // the input already.
    const HWND front = GetForegroundWindow();
    if (front == target || (front != hwnd && owned_by(front, hwnd))) return;
    // Windows lets a process take the foreground when it sent the last input;
    // an Alt tap is that input. A lone Alt tap would put the window that gets
    // it into menu mode (its menu bar then swallows the typed keys), so an
    // unassigned key is pressed inside it to make it a combination.
    INPUT seq[4] = {key(VK_MENU, 0), key(MENU_MASK_KEY, 0), key(MENU_MASK_KEY, KEYEVENTF_KEYUP),
                    key(VK_MENU, KEYEVENTF_KEYUP)};
    SendInput(4, seq, sizeof(INPUT));
    SetForegroundWindow(target);
    BringWindowToTop(target);
}

void DesktopSource::inject(const InputEvent& e) {
    if (!e.mouse && debug_keys()) log_msg("%s", key_log_line(e).c_str());
    send_one(e);
}

void DesktopSource::refresh_input_area() {
    if (window_mode) {
        input_area = capture.client_rect.get();
        focus_window(capture.hwnd);
    } else if (grabber) {
        input_area = grabber->rect.get();
    }
}

void DesktopSource::on_key(uint8_t vk, uint16_t scan, bool down) {
    refresh_input_area();
    inject(key_input(vk, scan, down, scan_only, held));
}

void DesktopSource::on_mouse_abs(int x, int y) {
    refresh_input_area();
    VirtualDesk desk;
    desk.x = GetSystemMetrics(SM_XVIRTUALSCREEN);
    desk.y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    desk.w = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    desk.h = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    send_one(absolute_input(x, y, input_area, desk));
}

void DesktopSource::on_mouse_rel(int dx, int dy) {
    refresh_input_area();
    send_one(relative_input(dx, dy));
}

void DesktopSource::on_button(uint8_t button, bool down) {
    refresh_input_area();
    InputEvent e;
    if (button_input(button, down, held, e)) send_one(e);
}

void DesktopSource::on_wheel(int delta) {
    refresh_input_area();
    send_one(wheel_input(delta));
}

void DesktopSource::on_joystick(const int16_t axes[6], uint32_t buttons, int hat) {
    (void)hat;
    if (!joystick_keys) return;
    refresh_input_area();
    const uint32_t bits = joystick_key_bits(axes, buttons);
    for (const InputEvent& e : joystick_inputs(joystick_state, bits, held)) inject(e);
    joystick_state = bits;
}

}  // namespace mv
