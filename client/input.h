// Input encoding of the client: the payloads of the client-to-host input
// messages, the pointer and relative-mouse arithmetic, the character mapping,
// the joystick change test, home-screen hit testing and navigation, and the
// record of keys and buttons held down on the host. Pure functions over plain
// data, so the window glue stays thin and all of it is tested without Windows.
#ifndef MV_CLIENT_INPUT_H
#define MV_CLIENT_INPUT_H

#include <stdint.h>

// Sizes of the payloads built here.
#define INPUT_KEY_BYTES 4
#define INPUT_CHAR_BYTES 2
#define INPUT_MOUSE_BYTES 4
#define INPUT_BUTTON_BYTES 2
#define INPUT_WHEEL_BYTES 2
#define INPUT_JOYSTICK_BYTES 18
#define INPUT_LAUNCH_BYTES 2

// Scan code of a key message's data: bits 16-23, plus 0x100 when bit 24
// (the extended-key flag) is set.
uint16_t input_scan_code(uint32_t key_data);

// CL_KEY: virtual key (low byte), uint16 scan code, down flag. Returns 4.
int input_key_payload(uint8_t* out, uint32_t vk, uint16_t scan, int down);

// The code point that CL_CHAR carries for a WM_CHAR code, or 0 when the
// character is not sent (control codes, DEL, and the five bytes that
// Windows-1252 leaves unassigned).
uint16_t input_char_code(uint32_t code);
// CL_CHAR: uint16 code point. Returns 2.
int input_char_payload(uint8_t* out, uint16_t code_point);

// CL_BUTTON: button (1 left, 2 right, 3 middle) and down flag. Returns 2.
int input_button_payload(uint8_t* out, int button, int down);
// CL_WHEEL: int16 delta as the wheel message gave it. Returns 2.
int input_wheel_payload(uint8_t* out, int delta);
// CL_LAUNCH: uint16 app id. Returns 2.
int input_launch_payload(uint8_t* out, uint16_t id);

// Maps a client-area point onto the picture (picture size over client size,
// truncating toward zero) and clamps it to the picture. Returns 0 when the
// client area is empty (nothing is to be sent), else 1.
int input_map_pointer(int x, int y, int client_w, int client_h, int frame_w, int frame_h,
                      int* fx, int* fy);
// CL_MOUSE_ABS: uint16 x, uint16 y. Returns 4.
int input_mouse_abs_payload(uint8_t* out, int fx, int fy);

// A relative move scaled by the sensitivity in percent (truncating toward
// zero), clamped to the int16 range instead of wrapping.
int16_t input_scale_rel(int delta, int sensitivity);
// CL_MOUSE_REL: int16 dx, int16 dy. Returns 4.
int input_mouse_rel_payload(uint8_t* out, int16_t dx, int16_t dy);

// The extended joystick position record as the system fills it: 13 unsigned
// 32-bit fields in the system's order.
struct JoyRecord {
    uint32_t size, flags;
    uint32_t x, y, z, r, u, v;
    uint32_t buttons, button_number, pov;
    uint32_t reserved1, reserved2;
};
// 1 when an axis, the buttons, the number of buttons pressed or the
// point-of-view differ between the two records, else 0.
int input_joystick_changed(const JoyRecord* now, const JoyRecord* last);
// CL_JOYSTICK: six int16 axes (raw - 32768), uint32 buttons, uint16 hat
// (0xFFFF when centred, i.e. any value above 36000). Returns 18.
int input_joystick_payload(uint8_t* out, const JoyRecord* joy);

// Home screen: rows start at y = 118 and are 26 pixels apart.
#define HOME_FIRST_ROW_Y 118
#define HOME_ROW_HEIGHT 26
// The row under client y, or -1 when there is none.
int home_row_at(int y, int app_count);
// A key on the home screen: Up and Down move *selected; Enter asks for the
// selected row's launch. Returns the row to launch, or -1.
int home_key(uint32_t vk, int* selected, int app_count);
// A button press on the home screen: selects the row under y; a press on the
// row that was already selected asks for its launch. Returns that row or -1.
int home_click(int y, int* selected, int app_count);
// The wheel on the home screen: one row up for a positive delta, one row down
// for a negative one, whatever the delta's size.
void home_wheel(int delta, int* selected, int app_count);

// Keys and buttons sent down to the host and not yet released, so they can be
// released there when this client stops sending input (focus lost, F9). Keys
// are told apart by scan code (left and right Shift share a virtual key), keys
// without a scan code by virtual key.
#define HELD_SLOTS 768
struct HeldInput {
    uint8_t down[HELD_SLOTS];
    uint8_t vk[HELD_SLOTS];
    uint8_t buttons;  // bit b-1 set while button b is down
};
void held_note_key(HeldInput* held, uint32_t vk, uint16_t scan, int down);
void held_note_button(HeldInput* held, int button, int down);
// Calls emit once per held key (CL_KEY up) and button (CL_BUTTON up), then
// forgets them all.
typedef void (*HeldEmit)(uint8_t type, const uint8_t* payload, int32_t length, void* ctx);
void held_release_all(HeldInput* held, HeldEmit emit, void* ctx);
// Forgets everything without sending (the host session is gone).
void held_clear(HeldInput* held);

#endif
