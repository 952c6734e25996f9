// Tables of page input: modifier bits, key and code names of virtual-key
// codes, button names, and typed characters as UTF-8.
#ifndef MV_HOST_WEB_PAGE_KEYS_H
#define MV_HOST_WEB_PAGE_KEYS_H

#include <cstdint>
#include <string>

namespace mv {

constexpr int32_t MOD_ALT = 1;
constexpr int32_t MOD_CTRL = 2;
constexpr int32_t MOD_SHIFT = 8;

// The modifier bit of a virtual-key code (Shift, Control, Alt and their
// left/right forms); 0 for every other key.
int32_t modifier_bit(int vk);

// The UI Events "key" and "code" names of a virtual-key code; false when the
// key has none. shift chooses upper-case letters.
bool key_names(int vk, bool shift, std::string& key, std::string& code);

// "none", "left", "right", "middle" for buttons 0..3; the bit in "buttons".
const char* button_name(int button);
int32_t button_bit(int button);

// The UTF-8 form of a code point from the client; "" for control
// characters (below 32) and for U+D800..U+DFFF, which have no UTF-8 form.
std::string char_utf8(uint16_t code_point);

}  // namespace mv

#endif
