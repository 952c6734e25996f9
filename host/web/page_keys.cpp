// Key, button and character tables of page input.
#include "host/web/page_keys.h"

namespace mv {

// The generic code and both left and right codes of a modifier give the same bit, so releasing
// either side clears it even while the other side is still held.
int32_t modifier_bit(int vk) {
    switch (vk) {
    case 16: case 160: case 161: return MOD_SHIFT;
    case 17: case 162: case 163: return MOD_CTRL;
    case 18: case 164: case 165: return MOD_ALT;
    default: return 0;
    }
}

bool key_names(int vk, bool shift, std::string& key, std::string& code) {
    struct Named { int vk; const char* key; const char* code; };
    static const Named named[] = {
        {8, "Backspace", "Backspace"}, {9, "Tab", "Tab"}, {13, "Enter", "Enter"}, {16, "Shift", "Shift"},
        {17, "Control", "Control"}, {18, "Alt", "Alt"}, {27, "Escape", "Escape"}, {32, " ", "Space"},
        {33, "PageUp", "PageUp"}, {34, "PageDown", "PageDown"}, {35, "End", "End"}, {36, "Home", "Home"},
        {37, "ArrowLeft", "ArrowLeft"}, {38, "ArrowUp", "ArrowUp"}, {39, "ArrowRight", "ArrowRight"},
        {40, "ArrowDown", "ArrowDown"}, {45, "Insert", "Insert"}, {46, "Delete", "Delete"},
    };
    // This is a linear search of the named table, tried before the numeric ranges.
    for (const Named& n : named) {
        if (n.vk == vk) {
            key = n.key;
            code = n.code;
            return true;
        }
    }
    // 48 to 57 are the ASCII digits: 53 gives key "5" and code "Digit5". Shift is not applied, so
    // Shift+5 still reports "5".
    if (vk >= 48 && vk <= 57) {
        key = std::string(1, static_cast<char>(vk));
        code = "Digit" + key;
        return true;
    }
    if (vk >= 65 && vk <= 90) {
        // Without Shift, adding 32 gives the lowercase letter: 65 gives key "a" and code "KeyA".
        key = std::string(1, static_cast<char>(shift ? vk : vk + 32));
        code = std::string("Key") + static_cast<char>(vk);
        return true;
    }
    if (vk >= 112 && vk <= 123) {
        // 112 to 123 give F1 to F12, so 116 gives "F5".
        key = "F" + std::to_string(vk - 111);
        code = key;
        return true;
    }
    return false;
}

const char* button_name(int button) {
    static const char* const names[] = {"none", "left", "right", "middle"};
    // Index 0 and any value outside 0 to 3 give "none".
    return (button >= 0 && button <= 3) ? names[button] : "none";
}

int32_t button_bit(int button) {
    // The bits 1, 2 and 4 are the masks that held_buttons is built from and that on_mouse_abs
    // tests.
    static const int32_t bits[] = {0, 1, 2, 4};
    return (button >= 0 && button <= 3) ? bits[button] : 0;
}

std::string char_utf8(uint16_t c) {
    std::string out;
    // Surrogate halves are refused, so one 16-bit unit encodes only characters below U+10000, in
    // at most three bytes.
    if (c < 32 || (c >= 0xD800 && c <= 0xDFFF)) return out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // For example, 0xE5 gives C3 A5.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // For example, 0x20AC gives E2 82 AC.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

}  // namespace mv
