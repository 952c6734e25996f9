// The input records of a desktop source; see input_rules.h.
#include "host/desktop/input_rules.h"

#include <cstdio>
#include <limits>

namespace mv {

namespace {

struct ButtonFlags {
    uint32_t down, up;
};
// By button number; 0 is no button.
constexpr ButtonFlags BUTTON_FLAGS[4] = {{0, 0}, {0x0002, 0x0004}, {0x0008, 0x0010}, {0x0020, 0x0040}};

struct JoystickKey {
    uint32_t bit;
    uint16_t scan;  // bit 8: extended
};
constexpr JoystickKey JOYSTICK_KEYS[8] = {
    {0x01, 0x148}, {0x02, 0x150}, {0x04, 0x14B}, {0x08, 0x14D},  // arrows
    {0x10, 0x39},  {0x20, 0x1D},  {0x40, 0x38},  {0x80, 0x1C},   // Space, Left Ctrl, Left Alt, Enter
};

InputEvent scan_key(uint16_t scan_value, bool down) {
    InputEvent e;
    e.scan = scan_value & 0xFF;
    e.flags = KEY_FLAG_SCANCODE | ((scan_value & 0x100) ? KEY_FLAG_EXTENDED : 0) | (down ? 0 : KEY_FLAG_UP);
    e.log_scan = scan_value;
    return e;
}

InputEvent mouse_event(int32_t dx, int32_t dy, uint32_t data, uint32_t flags) {
    InputEvent e;
    e.mouse = true;
    e.dx = dx;
    e.dy = dy;
    e.data = data;
    e.flags = flags;
    return e;
}

int32_t saturate(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

int32_t to_absolute(int64_t pos, int32_t size) {
    const int64_t divisor = static_cast<int64_t>(size) - 1 > 0 ? static_cast<int64_t>(size) - 1 : 1;
    return saturate(pos * 65535 / divisor);
}

}  // namespace

InputEvent key_input(uint8_t vk, uint16_t scan, bool down, bool scan_only, HeldInput& held) {
    InputEvent e;
    e.scan = scan & 0xFF;
    e.flags = (scan & 0x100) ? KEY_FLAG_EXTENDED : 0;
    e.log_vk = vk;
    e.log_scan = scan;
    int32_t id;
    if (e.scan != 0) {
        id = HELD_SCAN_BIT | (scan & 0x1FF);
        if (scan_only || vk == 0) {
            e.flags |= KEY_FLAG_SCANCODE;
        } else {
            e.vk = vk;
        }
    } else {
        e.vk = vk;
        id = vk;
    }
    if (down) {
        held.keys.insert(id);
    } else {
        e.flags |= KEY_FLAG_UP;
        held.keys.erase(id);
    }
    return e;
}

bool button_input(uint8_t button, bool down, HeldInput& held, InputEvent& out) {
    if (button < 1 || button > 3) return false;
    out = mouse_event(0, 0, 0, down ? BUTTON_FLAGS[button].down : BUTTON_FLAGS[button].up);
    if (down) {
        held.buttons |= 1u << button;
    } else {
        held.buttons &= ~(1u << button);
    }
    return true;
}

InputEvent wheel_input(int32_t delta) { return mouse_event(0, 0, static_cast<uint32_t>(delta), MOUSE_FLAG_WHEEL); }

InputEvent relative_input(int32_t dx, int32_t dy) { return mouse_event(dx, dy, 0, MOUSE_FLAG_MOVE); }

InputEvent absolute_input(int32_t x, int32_t y, const ScreenRect& area, const VirtualDesk& desk) {
    // Wide arithmetic: positions and rectangles at their limits must not overflow.
    const int64_t px = static_cast<int64_t>(x) + area.left - desk.x;
    const int64_t py = static_cast<int64_t>(y) + area.top - desk.y;
    return mouse_event(to_absolute(px, desk.w), to_absolute(py, desk.h), 0,
                       MOUSE_FLAG_MOVE | MOUSE_FLAG_VIRTUALDESK | MOUSE_FLAG_ABSOLUTE);
}

uint32_t joystick_key_bits(const int16_t axes[6], uint32_t buttons) {
    uint32_t bits = 0;
    if (axes[1] < -16000) bits |= 0x01;
    if (axes[1] > 16000) bits |= 0x02;
    if (axes[0] < -16000) bits |= 0x04;
    if (axes[0] > 16000) bits |= 0x08;
    return bits | ((buttons << 4) & 0xF0);
}

std::vector<InputEvent> joystick_inputs(uint32_t old_bits, uint32_t new_bits, HeldInput& held) {
    std::vector<InputEvent> out;
    for (const JoystickKey& k : JOYSTICK_KEYS) {
        if (((old_bits ^ new_bits) & k.bit) == 0) continue;
        const bool down = (new_bits & k.bit) != 0;
        out.push_back(scan_key(k.scan, down));
        if (down) {
            held.keys.insert(HELD_SCAN_BIT | k.scan);
        } else {
            held.keys.erase(HELD_SCAN_BIT | k.scan);
        }
    }
    return out;
}

std::vector<InputEvent> release_all_inputs(HeldInput& held) {
    std::vector<InputEvent> out;
    for (int32_t id : held.keys) {
        if (id & HELD_SCAN_BIT) {
            out.push_back(scan_key(static_cast<uint16_t>(id & 0x1FF), false));
        } else {
            InputEvent e;
            e.vk = static_cast<uint16_t>(id);
            e.flags = KEY_FLAG_UP;
            e.log_vk = e.vk;
            out.push_back(e);
        }
    }
    held.keys.clear();
    for (uint8_t b = 1; b <= 3; b++) {
        if (held.buttons & (1u << b)) out.push_back(mouse_event(0, 0, 0, BUTTON_FLAGS[b].up));
    }
    held.buttons = 0;
    return out;
}

std::string key_log_line(const InputEvent& key) {
    char line[64];
    std::snprintf(line, sizeof line, "key vk=%02x scan=%03x %s", key.log_vk, key.log_scan,
                  (key.flags & KEY_FLAG_UP) ? "upp" : "ned");
    return line;
}

}  // namespace mv
