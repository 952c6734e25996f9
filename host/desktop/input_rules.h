// What a desktop source injects for each kind of client input, as plain
// records: key events with their scan code and flags, mouse moves, buttons
// and wheel turns, the joystick's eight key bits, the absolute mapping of a
// picture position onto the 0..65535 range of the virtual desktop, and the
// record of held keys and buttons that close lets go. The Windows glue turns
// each record into one SendInput call; nothing here touches the system.
#ifndef MV_HOST_DESKTOP_INPUT_RULES_H
#define MV_HOST_DESKTOP_INPUT_RULES_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "host/desktop/screen_rect.h"

namespace mv {

// Flag values of the platform's keyboard and mouse input records.
constexpr uint32_t KEY_FLAG_EXTENDED = 0x0001;
constexpr uint32_t KEY_FLAG_UP = 0x0002;
constexpr uint32_t KEY_FLAG_SCANCODE = 0x0008;
constexpr uint32_t MOUSE_FLAG_MOVE = 0x0001;
constexpr uint32_t MOUSE_FLAG_WHEEL = 0x0800;
constexpr uint32_t MOUSE_FLAG_VIRTUALDESK = 0x4000;
constexpr uint32_t MOUSE_FLAG_ABSOLUTE = 0x8000;

// Key id of a key held by scan code: this bit with the scan value.
constexpr int32_t HELD_SCAN_BIT = 0x10000;

// Keys and buttons pressed and not yet released.
struct HeldInput {
    std::set<int32_t> keys;  // virtual keys 1..255, or HELD_SCAN_BIT | scan value
    uint32_t buttons = 0;    // bit n for button n (1 left, 2 right, 3 middle)
};

struct InputEvent {
    bool mouse = false;
    // keyboard
    uint16_t vk = 0;
    uint16_t scan = 0;     // scan code, 0..255
    // mouse
    int32_t dx = 0, dy = 0;
    uint32_t data = 0;     // wheel delta as the platform's unsigned word
    uint32_t flags = 0;
    // what the debug key line shows for a keyboard event
    uint16_t log_vk = 0;
    uint16_t log_scan = 0;
};

// The virtual desktop as the system metrics give it.
struct VirtualDesk {
    int32_t x = 0, y = 0, w = 0, h = 0;
};

// One key press or release (scan: code in bits 0-7, bit 8 extended);
// records the key in held.
InputEvent key_input(uint8_t vk, uint16_t scan, bool down, bool scan_only, HeldInput& held);
// A button press or release at the pointer's position; false (nothing to
// inject) for a button number outside 1..3.
bool button_input(uint8_t button, bool down, HeldInput& held, InputEvent& out);
InputEvent wheel_input(int32_t delta);
InputEvent relative_input(int32_t dx, int32_t dy);
// A picture position, relative to the input area, as an absolute move over
// the whole virtual desktop; its last pixel maps to exactly 65535.
InputEvent absolute_input(int32_t x, int32_t y, const ScreenRect& area, const VirtualDesk& desk);

// The eight joystick key bits of a joystick message: arrows from axes 0 and
// 1 beyond +-16000, then buttons 1 to 4.
uint32_t joystick_key_bits(const int16_t axes[6], uint32_t buttons);
// The key events that take the joystick keys from one state to the next,
// in table order; records them in held.
std::vector<InputEvent> joystick_inputs(uint32_t old_bits, uint32_t new_bits, HeldInput& held);
// Releases of every held key (ascending ids) and then of held buttons 1, 2, 3;
// held is empty afterwards.
std::vector<InputEvent> release_all_inputs(HeldInput& held);

// "key vk=%02x scan=%03x ned|upp" for a keyboard event.
std::string key_log_line(const InputEvent& key);

}  // namespace mv

#endif
