// Input encoding of the client: payload bytes, pointer and relative-mouse
// arithmetic, character mapping, joystick records, home-screen navigation and
// the release of held keys and buttons.
#include <gtest/gtest.h>

#include <vector>

#include "client/input.h"
#include "proto/protocol.h"

namespace {

TEST(InputKey, ScanCodeAndPayload) {
    struct Case {
        const char* what;
        uint32_t vk;
        uint32_t key_data;
        int down;
        uint8_t expected[4];
    };
    const Case cases[] = {
        {"letter A down", 0x41, 0x001E0001, 1, {0x41, 0x1E, 0x00, 1}},
        {"left Ctrl up", 0x11, 0xC01D0001, 0, {0x11, 0x1D, 0x00, 0}},
        {"right Ctrl (extended)", 0x11, 0x011D0001, 1, {0x11, 0x1D, 0x01, 1}},
        {"Up arrow of the separate block", 0x26, 0x01480001, 1, {0x26, 0x48, 0x01, 1}},
        {"Up on the number pad", 0x26, 0x00480001, 1, {0x26, 0x48, 0x00, 1}},
        {"repeat count and context bits ignored", 0x42, 0x6030FFFF, 1, {0x42, 0x30, 0x00, 1}},
        {"only the low byte of the virtual key", 0x1A5, 0x00000000, 1, {0xA5, 0x00, 0x00, 1}},
    };
    for (const Case& c : cases) {
        uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        ASSERT_EQ(input_key_payload(out, c.vk, input_scan_code(c.key_data), c.down), 4) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(c.expected, c.expected + 4))
            << c.what;
    }
}

TEST(InputChar, MapsWindows1252AndDropsControlCodes) {
    struct Case {
        uint32_t code;
        uint16_t expected;  // 0: not sent
    };
    const Case cases[] = {
        {0x08, 0},      {0x0D, 0},      {0x1B, 0},      {0x1F, 0},      {0x7F, 0},
        {0x20, 0x20},   {0x41, 0x41},   {0x7E, 0x7E},   {0x80, 0x20AC}, {0x82, 0x201A},
        {0x85, 0x2026}, {0x8A, 0x0160}, {0x91, 0x2018}, {0x96, 0x2013}, {0x99, 0x2122},
        {0x9C, 0x0153}, {0x9F, 0x0178}, {0x81, 0},      {0x8D, 0},      {0x8F, 0},
        {0x90, 0},      {0x9D, 0},      {0xA0, 0xA0},   {0xE5, 0xE5},   {0xFF, 0xFF},
        {0x141, 0x41},  // the low byte of a wider code
    };
    for (const Case& c : cases) EXPECT_EQ(input_char_code(c.code), c.expected) << std::hex << c.code;

    uint8_t out[2];
    ASSERT_EQ(input_char_payload(out, 0x20AC), 2);
    EXPECT_EQ(out[0], 0xAC);
    EXPECT_EQ(out[1], 0x20);
}

TEST(InputPayload, ButtonWheelLaunch) {
    uint8_t out[2];
    ASSERT_EQ(input_button_payload(out, 3, 1), 2);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[1], 1);

    const struct {
        int delta;
        uint8_t lo, hi;
    } wheels[] = {{120, 0x78, 0x00}, {-120, 0x88, 0xFF}, {240, 0xF0, 0x00}, {-32768, 0x00, 0x80}};
    for (const auto& w : wheels) {
        ASSERT_EQ(input_wheel_payload(out, w.delta), 2);
        EXPECT_EQ(out[0], w.lo) << w.delta;
        EXPECT_EQ(out[1], w.hi) << w.delta;
    }

    ASSERT_EQ(input_launch_payload(out, 0x1234), 2);
    EXPECT_EQ(out[0], 0x34);
    EXPECT_EQ(out[1], 0x12);
}

TEST(InputPointer, MapsClientAreaOntoPictureWithClamping) {
    struct Case {
        int x, y, cw, ch, fw, fh;
        int sent, fx, fy;
    };
    const Case cases[] = {
        {639, 479, 640, 480, 320, 240, 1, 319, 239},  // bottom-right of a doubled picture
        {0, 0, 640, 480, 320, 240, 1, 0, 0},
        {320, 240, 640, 480, 320, 240, 1, 160, 120},
        {100, 50, 640, 480, 640, 480, 1, 100, 50},    // same size: unchanged
        {-30, -1, 640, 480, 640, 480, 1, 0, 0},       // dragged out left and up
        {900, 700, 640, 480, 640, 480, 1, 639, 479},  // dragged out right and down
        {640, 480, 640, 480, 640, 480, 1, 639, 479},
        {-32768, 32767, 800, 600, 640, 480, 1, 0, 479},
        {399, 299, 800, 600, 1024, 768, 1, 510, 382},  // a smaller window over a larger picture
        {10, 10, 0, 480, 640, 480, 0, 0, 0},           // empty client area: nothing sent
        {10, 10, 640, -1, 640, 480, 0, 0, 0},
    };
    for (const Case& c : cases) {
        int fx = -7, fy = -7;
        int sent = input_map_pointer(c.x, c.y, c.cw, c.ch, c.fw, c.fh, &fx, &fy);
        EXPECT_EQ(sent, c.sent) << c.x << "," << c.y;
        if (c.sent) {
            EXPECT_EQ(fx, c.fx) << c.x << "," << c.y;
            EXPECT_EQ(fy, c.fy) << c.x << "," << c.y;
        }
    }
    uint8_t out[4];
    ASSERT_EQ(input_mouse_abs_payload(out, 319, 239), 4);
    EXPECT_EQ(proto::get_u16(out), 319);
    EXPECT_EQ(proto::get_u16(out + 2), 239);
}

TEST(InputRelative, ScalesBySensitivityAndClamps) {
    struct Case {
        int delta, sensitivity;
        int16_t expected;
    };
    const Case cases[] = {
        {1, 50, 0},      {10, 50, 5},       {-1, 50, 0},      {-10, 50, -5},
        {10, 200, 20},   {-10, 200, -20},   {7, 100, 7},      {3, 33, 0},
        {-7, 150, -10},  // truncation toward zero
        {300, 20000, 32767},               // clamped, not wrapped
        {-300, 20000, -32768},
        {32767, 100, 32767},               {-32768, 100, -32768},
        {32767, 101, 32767},               {-32768, 101, -32768},
        {100000, 2147483647, 32767},       // the 32-bit product would overflow
        {-100000, 2147483647, -32768},
        {5, -100, -5},                     // a negative sensitivity mirrors the move
    };
    for (const Case& c : cases)
        EXPECT_EQ(input_scale_rel(c.delta, c.sensitivity), c.expected)
            << c.delta << " at " << c.sensitivity;

    uint8_t out[4];
    ASSERT_EQ(input_mouse_rel_payload(out, -5, 20), 4);
    EXPECT_EQ(proto::get_i16(out), -5);
    EXPECT_EQ(proto::get_i16(out + 2), 20);
}

JoyRecord at_rest() {
    JoyRecord j = {};
    j.size = 52;
    j.flags = 0xFF;
    j.x = j.y = j.z = j.r = j.u = j.v = 32768;
    j.pov = 65535;
    return j;
}

TEST(InputJoystick, FirstPollAtRestDiffersFromZeroedRecordThenStaysQuiet) {
    JoyRecord last = {};
    JoyRecord now = at_rest();
    EXPECT_TRUE(input_joystick_changed(&now, &last));
    last = now;
    EXPECT_FALSE(input_joystick_changed(&now, &last));

    // Only size, flags and the reserved words differ: no change.
    JoyRecord other = now;
    other.size = 1;
    other.flags = 0;
    other.reserved1 = other.reserved2 = 9;
    EXPECT_FALSE(input_joystick_changed(&other, &last));

    uint32_t JoyRecord::*fields[] = {&JoyRecord::x, &JoyRecord::y, &JoyRecord::z,
                                     &JoyRecord::r, &JoyRecord::u, &JoyRecord::v,
                                     &JoyRecord::buttons, &JoyRecord::button_number,
                                     &JoyRecord::pov};
    for (auto field : fields) {
        JoyRecord moved = now;
        moved.*field += 1;
        EXPECT_TRUE(input_joystick_changed(&moved, &last));
    }
}

TEST(InputJoystick, EighteenByteRecord) {
    struct Case {
        uint32_t axis, pov;
        int16_t axis_sent;
        uint16_t pov_sent;
    };
    const Case cases[] = {
        {32768, 65535, 0, 0xFFFF},  // centred hat
        {0, 0, -32768, 0},
        {65535, 36000, 32767, 36000},
        {40000, 36001, 7232, 0xFFFF},
        {32769, 9000, 1, 9000},
    };
    for (const Case& c : cases) {
        JoyRecord j = at_rest();
        j.x = c.axis;
        j.v = 65535 - c.axis;
        j.buttons = 0x80000005;
        j.pov = c.pov;
        uint8_t out[18];
        ASSERT_EQ(input_joystick_payload(out, &j), 18);
        EXPECT_EQ(proto::get_i16(out), c.axis_sent);
        EXPECT_EQ(proto::get_i16(out + 2), 0);
        EXPECT_EQ(proto::get_i16(out + 10), (int16_t)(65535 - c.axis - 32768));
        EXPECT_EQ(proto::get_u32(out + 12), 0x80000005u);
        EXPECT_EQ(proto::get_u16(out + 16), c.pov_sent) << c.pov;
    }
}

TEST(HomeScreen, RowHitTesting) {
    struct Case {
        int y, count, row;
    };
    const Case cases[] = {
        {117, 3, -1}, {118, 3, 0},  {143, 3, 0},  {144, 3, 1},   {195, 3, 2},
        {196, 3, -1},  // below the last row
        {118, 0, -1}, {-5, 3, -1},  {0, 3, -1},   {118 + 26 * 63, 64, 63},
    };
    for (const Case& c : cases) EXPECT_EQ(home_row_at(c.y, c.count), c.row) << c.y;
}

TEST(HomeScreen, KeysMoveSelectionAndEnterLaunches) {
    struct Case {
        uint32_t vk;
        int selected, count;
        int after, launch;
    };
    const Case cases[] = {
        {0x26, 0, 3, 0, -1},   // Up on the first row
        {0x26, 2, 3, 1, -1},
        {0x28, 2, 3, 2, -1},   // Down on the last row
        {0x28, 0, 3, 1, -1},
        {0x28, 0, 0, 0, -1},   // Down with an empty list
        {0x0D, 1, 3, 1, 1},
        {0x0D, 0, 0, 0, -1},   // Enter with an empty list
        {0x41, 1, 3, 1, -1},   // any other key
    };
    for (const Case& c : cases) {
        int selected = c.selected;
        EXPECT_EQ(home_key(c.vk, &selected, c.count), c.launch) << c.vk;
        EXPECT_EQ(selected, c.after) << c.vk;
    }
}

TEST(HomeScreen, ClickSelectsThenLaunchesAndWheelMovesOneRow) {
    int selected = 0;
    EXPECT_EQ(home_click(150, &selected, 3), -1);  // row 1: selects only
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(home_click(160, &selected, 3), 1);   // row 1 again: launches
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(home_click(100, &selected, 3), -1);  // above the first row
    EXPECT_EQ(home_click(400, &selected, 3), -1);  // below the last row
    EXPECT_EQ(selected, 1);

    struct Case {
        int delta, selected, count, after;
    };
    const Case wheels[] = {
        {240, 2, 3, 1}, {120, 0, 3, 0}, {-120, 0, 3, 1}, {-720, 1, 3, 2},
        {-120, 2, 3, 2}, {0, 1, 3, 1}, {-120, 0, 0, 0},
    };
    for (const Case& c : wheels) {
        int s = c.selected;
        home_wheel(c.delta, &s, c.count);
        EXPECT_EQ(s, c.after) << c.delta << " from " << c.selected;
    }
}

struct Sent {
    uint8_t type;
    std::vector<uint8_t> payload;
};

void collect(uint8_t type, const uint8_t* payload, int32_t length, void* ctx) {
    static_cast<std::vector<Sent>*>(ctx)->push_back({type, std::vector<uint8_t>(payload, payload + length)});
}

TEST(HeldInput, ReleasesEverythingStillDownOnce) {
    static HeldInput held;  // large; zeroed as a static
    held_clear(&held);
    held_note_key(&held, 0x10, 0x2A, 1);    // left Shift
    held_note_key(&held, 0x10, 0x36, 1);    // right Shift, same virtual key
    held_note_key(&held, 0x11, 0x11D, 1);   // right Ctrl (extended)
    held_note_key(&held, 0x41, 0x1E, 1);    // A, then released
    held_note_key(&held, 0x41, 0x1E, 0);
    held_note_key(&held, 0x42, 0x30, 1);    // B, auto-repeated
    held_note_key(&held, 0x42, 0x30, 1);
    held_note_key(&held, 0xE7, 0x00, 1);    // no scan code
    held_note_button(&held, 1, 1);
    held_note_button(&held, 3, 1);
    held_note_button(&held, 2, 1);
    held_note_button(&held, 2, 0);

    std::vector<Sent> sent;
    held_release_all(&held, collect, &sent);
    const std::vector<Sent> expected = {
        {proto::CL_KEY, {0x10, 0x2A, 0x00, 0}},
        {proto::CL_KEY, {0x42, 0x30, 0x00, 0}},
        {proto::CL_KEY, {0x10, 0x36, 0x00, 0}},
        {proto::CL_KEY, {0x11, 0x1D, 0x01, 0}},
        {proto::CL_KEY, {0xE7, 0x00, 0x00, 0}},
        {proto::CL_BUTTON, {1, 0}},
        {proto::CL_BUTTON, {3, 0}},
    };
    ASSERT_EQ(sent.size(), expected.size());
    for (size_t i = 0; i < sent.size(); i++) {
        EXPECT_EQ(sent[i].type, expected[i].type) << i;
        EXPECT_EQ(sent[i].payload, expected[i].payload) << i;
    }

    sent.clear();
    held_release_all(&held, collect, &sent);
    EXPECT_TRUE(sent.empty());

    held_note_key(&held, 0x41, 0x1E, 1);
    held_note_button(&held, 1, 1);
    held_clear(&held);
    held_release_all(&held, collect, &sent);
    EXPECT_TRUE(sent.empty());
}

}  // namespace
