// Input encoding of the client: payload builders, pointer and relative-mouse
// arithmetic, WM_CHAR mapping, joystick change test, home-screen navigation and
// the record of held keys and buttons. No Windows headers here.
#include "client/input.h"

#include <string.h>

#include "client/client.h"
#include "proto/protocol.h"

uint16_t input_scan_code(uint32_t key_data) {
    uint16_t scan = (uint16_t)((key_data >> 16) & 0xFF);
    if (key_data & (1u << 24)) scan = (uint16_t)(scan + 0x100);
    return scan;
}

int input_key_payload(uint8_t* out, uint32_t vk, uint16_t scan, int down) {
    out[0] = (uint8_t)vk;
    proto::put_u16(out + 1, scan);
    out[3] = down ? 1 : 0;
    return INPUT_KEY_BYTES;
}

uint16_t input_char_code(uint32_t code) {
    if (code < 0x20 || code == 0x7F) return 0;
    // The low byte is a Windows-1252 character; unassigned ones map to 0 and are dropped.
    return cp1252_to_unicode((uint8_t)code);
}

int input_char_payload(uint8_t* out, uint16_t code_point) {
    proto::put_u16(out, code_point);
    return INPUT_CHAR_BYTES;
}

int input_button_payload(uint8_t* out, int button, int down) {
    out[0] = (uint8_t)button;
    out[1] = down ? 1 : 0;
    return INPUT_BUTTON_BYTES;
}

int input_wheel_payload(uint8_t* out, int delta) {
    proto::put_u16(out, (uint16_t)(int16_t)delta);
    return INPUT_WHEEL_BYTES;
}

int input_launch_payload(uint8_t* out, uint16_t id) {
    proto::put_u16(out, id);
    return INPUT_LAUNCH_BYTES;
}

int input_map_pointer(int x, int y, int client_w, int client_h, int frame_w, int frame_h,
                      int* fx, int* fy) {
    if (client_w <= 0 || client_h <= 0) return 0;
    int px = frame_w * x / client_w;
    int py = frame_h * y / client_h;
    if (px < 0) px = 0;
    if (py < 0) py = 0;
    if (px >= frame_w) px = frame_w - 1;
    if (py >= frame_h) py = frame_h - 1;
    *fx = px;
    *fy = py;
    return 1;
}

int input_mouse_abs_payload(uint8_t* out, int fx, int fy) {
    proto::put_u16(out, (uint16_t)fx);
    proto::put_u16(out + 2, (uint16_t)fy);
    return INPUT_MOUSE_BYTES;
}

int16_t input_scale_rel(int delta, int sensitivity) {
    // The product may leave 32 bits with a large sensitivity; it is clamped
    // in 64 bits first so the division by 100 stays a 32-bit one.
    int64_t p = (int64_t)delta * sensitivity;
    if (p >= 3276800) return 32767;
    if (p <= -3276900) return -32768;
    return (int16_t)((int32_t)p / 100);
}

int input_mouse_rel_payload(uint8_t* out, int16_t dx, int16_t dy) {
    proto::put_u16(out, (uint16_t)dx);
    proto::put_u16(out + 2, (uint16_t)dy);
    return INPUT_MOUSE_BYTES;
}

int input_joystick_changed(const JoyRecord* now, const JoyRecord* last) {
    return now->x != last->x || now->y != last->y || now->z != last->z || now->r != last->r ||
           now->u != last->u || now->v != last->v || now->buttons != last->buttons ||
           now->button_number != last->button_number || now->pov != last->pov;
}

int input_joystick_payload(uint8_t* out, const JoyRecord* joy) {
    const uint32_t axes[6] = {joy->x, joy->y, joy->z, joy->r, joy->u, joy->v};
    for (int i = 0; i < 6; i++) proto::put_u16(out + 2 * i, (uint16_t)(axes[i] - 32768u));
    proto::put_u32(out + 12, joy->buttons);
    proto::put_u16(out + 16, joy->pov > 36000 ? (uint16_t)0xFFFF : (uint16_t)joy->pov);
    return INPUT_JOYSTICK_BYTES;
}

int home_row_at(int y, int app_count) {
    if (y < HOME_FIRST_ROW_Y) return -1;
    int row = (y - HOME_FIRST_ROW_Y) / HOME_ROW_HEIGHT;
    return row < app_count ? row : -1;
}

int home_key(uint32_t vk, int* selected, int app_count) {
    switch (vk) {
    case 0x26:  // Up
        if (*selected > 0) *selected -= 1;
        return -1;
    case 0x28:  // Down
        if (*selected < app_count - 1) *selected += 1;
        return -1;
    case 0x0D:  // Enter
        return app_count != 0 ? *selected : -1;
    default:
        return -1;
    }
}

int home_click(int y, int* selected, int app_count) {
    int row = home_row_at(y, app_count);
    if (row < 0) return -1;
    int launch = row == *selected ? row : -1;
    *selected = row;
    return launch;
}

void home_wheel(int delta, int* selected, int app_count) {
    if (delta > 0 && *selected > 0) *selected -= 1;
    else if (delta < 0 && *selected < app_count - 1) *selected += 1;
}

static int held_slot(uint32_t vk, uint16_t scan) {
    return scan != 0 ? (scan & 0x1FF) : 0x200 + (int)(vk & 0xFF);
}

void held_note_key(HeldInput* held, uint32_t vk, uint16_t scan, int down) {
    int slot = held_slot(vk, scan);
    held->down[slot] = down ? 1 : 0;
    held->vk[slot] = (uint8_t)vk;
}

void held_note_button(HeldInput* held, int button, int down) {
    if (button < 1 || button > 8) return;
    uint8_t bit = (uint8_t)(1u << (button - 1));
    if (down) held->buttons = (uint8_t)(held->buttons | bit);
    else held->buttons = (uint8_t)(held->buttons & ~bit);
}

void held_release_all(HeldInput* held, HeldEmit emit, void* ctx) {
    uint8_t payload[INPUT_KEY_BYTES];
    for (int slot = 0; slot < HELD_SLOTS; slot++) {
        if (!held->down[slot]) continue;
        uint16_t scan = slot < 0x200 ? (uint16_t)slot : 0;
        int n = input_key_payload(payload, held->vk[slot], scan, 0);
        emit(proto::CL_KEY, payload, n, ctx);
    }
    for (int b = 1; b <= 8; b++) {
        if (!(held->buttons & (1u << (b - 1)))) continue;
        int n = input_button_payload(payload, b, 0);
        emit(proto::CL_BUTTON, payload, n, ctx);
    }
    held_clear(held);
}

void held_clear(HeldInput* held) {
    memset(held, 0, sizeof *held);
}
