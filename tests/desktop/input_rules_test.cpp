// What the desktop sources inject: key events and the held record, buttons,
// wheel, the joystick's key bits, release on close, the absolute mapping
// over the virtual desktop, and values at and beyond their limits.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "host/desktop/input_rules.h"

namespace {

using namespace mv;

// One key row: the vk and scan passed in, the scan_only choice, the fields expected on the press
// event, and the single id expected in held.keys. Going by the rows, a key sent by scan code gets
// 0x10000 plus its scan, extended bit kept (0x148 gives 0x10148), and a key sent by vk gets the vk
// alone (0x41).
struct KeyCase {
    const char* what;
    uint8_t vk;
    uint16_t scan;
    bool scan_only;
    uint16_t event_vk;
    uint16_t event_scan;
    uint32_t flags;  // of the press
    int32_t id;
};

class KeyTable : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyTable, PressAndReleaseRecordOneId) {
    const KeyCase& c = GetParam();
    // A fresh record per row, so the id check compares against exactly one entry.
    HeldInput held;
    const InputEvent down = key_input(c.vk, c.scan, true, c.scan_only, held);
    EXPECT_FALSE(down.mouse);
    EXPECT_EQ(down.vk, c.event_vk) << c.what;
    EXPECT_EQ(down.scan, c.event_scan) << c.what;
    EXPECT_EQ(down.flags, c.flags) << c.what;
    EXPECT_EQ(held.keys, std::set<int32_t>{c.id}) << c.what;
    // A second press of the same key must not add a second id, which is why held.keys is a set.
    key_input(c.vk, c.scan, true, c.scan_only, held);  // auto-repeat keeps one id
    EXPECT_EQ(held.keys.size(), 1u);
    const InputEvent up = key_input(c.vk, c.scan, false, c.scan_only, held);
    // The release repeats the press flags plus KEY_FLAG_UP, so the extended and scan-code flags
    // stay on the release too.
    EXPECT_EQ(up.flags, c.flags | KEY_FLAG_UP) << c.what;
    EXPECT_TRUE(held.keys.empty()) << c.what;
}

// Scan 0x148 splits into event scan 0x48 plus KEY_FLAG_EXTENDED. scan_only zeroes the vk and adds
// KEY_FLAG_SCANCODE. vk 0 forces the scan path. Scan 0 forces the vk path even with scan_only.
// 0x100 alone is scan 0 with the extended flag, so it is held by vk 0x2D. 0xFFFF keeps only low
// byte 0xFF plus extended, giving id 0x101FF.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyTable,
    ::testing::Values(
        KeyCase{"arrow with vk", 0x26, 0x148, false, 0x26, 0x48, KEY_FLAG_EXTENDED, 0x10148},
        KeyCase{"arrow by scan code only", 0x26, 0x148, true, 0, 0x48, KEY_FLAG_EXTENDED | KEY_FLAG_SCANCODE, 0x10148},
        KeyCase{"vk 0 goes by scan code", 0, 0x1E, false, 0, 0x1E, KEY_FLAG_SCANCODE, 0x1001E},
        KeyCase{"scan 0 goes by vk", 0x41, 0, false, 0x41, 0, 0, 0x41},
        KeyCase{"scan 0 with scan_only still by vk", 0x41, 0, true, 0x41, 0, 0, 0x41},
        KeyCase{"extended bit alone is scan 0", 0x2D, 0x100, false, 0x2D, 0, KEY_FLAG_EXTENDED, 0x2D},
        KeyCase{"highest values", 0xFF, 0xFFFF, false, 0xFF, 0xFF, KEY_FLAG_EXTENDED, 0x101FF}));

// Up events are sent even when the key was never recorded as held, and the record stays empty.
TEST(KeyInput, ReleaseOfAKeyNeverPressedIsStillSent) {
    HeldInput held;
    const InputEvent up = key_input(0x41, 0x1E, false, false, held);
    EXPECT_EQ(up.flags, KEY_FLAG_UP);
    EXPECT_TRUE(held.keys.empty());
}

// The log line puts the extended bit back as 0x100 of a three-digit scan: scan 0x48 with the
// extended flag prints "148", and 0x1E prints "01e".
TEST(KeyInput, DebugLineIsLowerCaseHex) {
    HeldInput held;
    EXPECT_EQ(key_log_line(key_input(0x41, 0x1E, true, false, held)), "key vk=41 scan=01e ned");
    EXPECT_EQ(key_log_line(key_input(0x26, 0x148, false, true, held)), "key vk=26 scan=148 upp");
}

TEST(ReleaseAll, KeysByVirtualKeyFirstThenByScanCodeThenButtons) {
    HeldInput held;
    // The ids are seeded directly: 0x41 is held by vk, 0x1001C by scan, and 0x10148 by extended
    // scan.
    held.keys = {0x41, 0x1001C, 0x10148};
    InputEvent ignored;
    // Right is pressed before left, yet left is released first, so button order follows the button
    // number and not the press order.
    ASSERT_TRUE(button_input(2, true, held, ignored));
    ASSERT_TRUE(button_input(1, true, held, ignored));
    const std::vector<InputEvent> out = release_all_inputs(held);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0].vk, 0x41);
    EXPECT_EQ(out[0].flags, KEY_FLAG_UP);
    // A key held by vk is released with scan 0.
    EXPECT_EQ(key_log_line(out[0]), "key vk=41 scan=000 upp");
    EXPECT_EQ(out[1].vk, 0);
    EXPECT_EQ(out[1].scan, 0x1C);
    EXPECT_EQ(out[1].flags, KEY_FLAG_SCANCODE | KEY_FLAG_UP);
    EXPECT_EQ(out[2].scan, 0x48);
    EXPECT_EQ(out[2].flags, KEY_FLAG_SCANCODE | KEY_FLAG_UP | KEY_FLAG_EXTENDED);
    EXPECT_EQ(key_log_line(out[2]), "key vk=00 scan=148 upp");
    EXPECT_TRUE(out[3].mouse);
    EXPECT_EQ(out[3].flags, 0x0004u);  // left up
    EXPECT_EQ(out[4].flags, 0x0010u);  // right up
    EXPECT_TRUE(held.keys.empty());
    EXPECT_EQ(held.buttons, 0u);
    // The first call cleared the record, so nothing is left to release.
    EXPECT_TRUE(release_all_inputs(held).empty());
}

TEST(Buttons, FlagsAndOutOfRangeNumbers) {
    struct Case {
        uint8_t button;
        bool down;
        bool sent;
        uint32_t flags;
    };
    // Buttons 1 to 3 map to down/up flag pairs 0x0002/0x0004, 0x0008/0x0010 and 0x0020/0x0040.
    // Button 0 and anything from 4 up return false and leave held.buttons at 0.
    const Case cases[] = {{0, true, false, 0},     {1, true, true, 0x0002},  {1, false, true, 0x0004},
                          {2, true, true, 0x0008}, {2, false, true, 0x0010}, {3, true, true, 0x0020},
                          {3, false, true, 0x0040}, {4, true, false, 0},     {255, false, false, 0}};
    for (const Case& c : cases) {
        HeldInput held;
        InputEvent e;
        ASSERT_EQ(button_input(c.button, c.down, held, e), c.sent) << int(c.button);
        if (!c.sent) {
            EXPECT_EQ(held.buttons, 0u);
            continue;
        }
        EXPECT_TRUE(e.mouse);
        EXPECT_EQ(e.flags, c.flags);
        EXPECT_EQ(e.dx, 0);
        EXPECT_EQ(e.dy, 0);
        // The held mask uses bit 1 << button, so a held left button (1) sets 0x2.
        EXPECT_EQ(held.buttons, c.down ? 1u << c.button : 0u);
    }
}

TEST(Wheel, StepsAtTheLimitsPassAsTheirTwosComplement) {
    const int32_t deltas[] = {120, -120, 0, INT16_MAX, INT16_MIN, INT32_MAX, INT32_MIN};
    for (int32_t d : deltas) {
        const InputEvent e = wheel_input(d);
        EXPECT_EQ(e.flags, MOUSE_FLAG_WHEEL);
        // data is unsigned, so a negative delta is stored as its two's complement, and casting
        // back restores it exactly, INT32_MIN included.
        EXPECT_EQ(static_cast<int32_t>(e.data), d);
    }
    // An extreme dy still yields a plain move event.
    EXPECT_EQ(relative_input(-5, INT32_MIN).flags, MOUSE_FLAG_MOVE);
}

// One absolute row: the point in area coordinates, the area it lies in, the virtual desktop
// rectangle as left, top, width, height, and the normalised dx and dy expected.
struct AbsCase {
    const char* what;
    int32_t x, y;
    ScreenRect area;
    VirtualDesk desk;
    int32_t dx, dy;
};

class AbsoluteTable : public ::testing::TestWithParam<AbsCase> {};

TEST_P(AbsoluteTable, MapsOverTheVirtualDesktop) {
    const AbsCase& c = GetParam();
    const InputEvent e = absolute_input(c.x, c.y, c.area, c.desk);
    EXPECT_EQ(e.flags, 0xC001u);
    EXPECT_EQ(e.dx, c.dx) << c.what;
    EXPECT_EQ(e.dy, c.dy) << c.what;
}

// The expected values follow (x + area left - desk left) * 65535 / (desk width - 1), truncated
// toward zero, and likewise for y. Middle: 960 * 65535 / 1919 = 32784.6 gives 32784. At -1920: (0
// + 1920) * 65535 / 3839 gives 32776. Beyond: -10 * 65535 / 1079 = -607.4 gives -607. A width of 1
// or a height of 0 divides by 1, and results past int32 saturate.
INSTANTIATE_TEST_SUITE_P(
    Positions, AbsoluteTable,
    ::testing::Values(
        AbsCase{"left edge", 0, 0, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 0, 0},
        AbsCase{"middle", 960, 540, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 32784, 32797},
        AbsCase{"last pixel is 65535", 1919, 1079, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 65535, 65535},
        AbsCase{"monitor right of one at -1920", 0, 0, {0, 0, 1920, 1080}, {-1920, 0, 3840, 1080}, 32776, 0},
        AbsCase{"window area offset", 10, 20, {100, 200, 740, 680}, {0, 0, 1281, 1025}, 5631, 14079},
        AbsCase{"beyond the desktop is not clamped", 4000, -10, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 136602, -607},
        AbsCase{"desktop of one pixel divides by 1", 1, 1, {}, {0, 0, 1, 0}, 65535, 65535},
        AbsCase{"limits saturate instead of overflowing", INT32_MAX, INT32_MIN, {INT32_MAX, INT32_MIN, 0, 0},
                {INT32_MIN, INT32_MAX, 2, 2}, INT32_MAX, INT32_MIN}));

TEST(Joystick, KeyBitsAtAndBeyondTheLimits) {
    struct Case {
        int16_t x, y;
        uint32_t buttons;
        uint32_t bits;
    };
    // Dead zone of 16000 on either side: y below -16000 gives 0x01, above 16000 gives 0x02; x
    // below gives 0x04, above gives 0x08. The low four button bits move up to 0x10 to 0x80, and
    // higher button bits are dropped, so 0xFFFFFFF0 gives 0.
    const Case cases[] = {{0, -16000, 0, 0},     {0, -16001, 0, 0x01},          {0, 16001, 0, 0x02},
                          {-16001, 0, 0, 0x04},  {16001, 0, 0, 0x08},           {0, 16000, 0, 0},
                          {INT16_MIN, INT16_MIN, 0, 0x05}, {INT16_MAX, INT16_MAX, 0, 0x0A},
                          {0, 0, 0x3, 0x30},     {0, 0, 0xFFFFFFFF, 0xF0},      {0, 0, 0xFFFFFFF0, 0}};
    for (const Case& c : cases) {
        // Only the first two axes count; the other four hold extreme values that must not change
        // the bits.
        const int16_t axes[6] = {c.x, c.y, 32767, -32768, 1, 2};
        EXPECT_EQ(joystick_key_bits(axes, c.buttons), c.bits) << c.x << "," << c.y << "," << c.buttons;
    }
}

TEST(Joystick, ChangesPressAndReleaseInTableOrder) {
    HeldInput held;
    // The events come in bit order, up (0x01) then 0x10 then 0x20, each a scan-code press.
    std::vector<InputEvent> out = joystick_inputs(0, 0x31, held);  // up, space, ctrl
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].scan, 0x48);
    EXPECT_EQ(out[0].flags, KEY_FLAG_SCANCODE | KEY_FLAG_EXTENDED);
    EXPECT_EQ(out[1].scan, 0x39);
    EXPECT_EQ(out[1].flags, KEY_FLAG_SCANCODE);
    EXPECT_EQ(out[2].scan, 0x1D);
    EXPECT_EQ(key_log_line(out[0]), "key vk=00 scan=148 ned");
    // Each joystick key is held by scan-code id, 0x10000 plus its scan.
    EXPECT_EQ(held.keys, (std::set<int32_t>{0x10039, 0x1001D, 0x10148}));
    // Going from 0x31 to 0x10 releases only the bits that cleared, 0x01 and 0x20, in the same bit
    // order.
    out = joystick_inputs(0x31, 0x10, held);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].flags, KEY_FLAG_SCANCODE | KEY_FLAG_EXTENDED | KEY_FLAG_UP);
    EXPECT_EQ(out[1].scan, 0x1D);
    EXPECT_EQ(held.keys, (std::set<int32_t>{0x10039}));
    EXPECT_TRUE(joystick_inputs(0x10, 0x10, held).empty());
}

TEST(Joystick, EveryBitPatternEndsBalanced) {
    // From any state to any other and back to rest, every press has its release.
    for (uint32_t from = 0; from < 256; from++) {
        // Steps of 17 visit 16 targets from 0 to 255, both ends included.
        for (uint32_t to = 0; to < 256; to += 17) {
            HeldInput held;
            joystick_inputs(0, from, held);
            // The held count equals the number of set bits, so no two bits share a key.
            EXPECT_EQ(held.keys.size(), static_cast<size_t>(__builtin_popcount(from)));
            joystick_inputs(from, to, held);
            EXPECT_EQ(held.keys.size(), static_cast<size_t>(__builtin_popcount(to)));
            joystick_inputs(to, 0, held);
            EXPECT_TRUE(held.keys.empty());
        }
    }
}

}  // namespace
