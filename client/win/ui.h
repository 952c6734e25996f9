// The window side of MORVALIX: the main window's procedure, painting, the
// display mode, input capture and the address bar. Everything here runs on
// the window thread; the shared state is in client/client.h.
#ifndef MV_CLIENT_WIN_UI_H
#define MV_CLIENT_WIN_UI_H

#include "client/input.h"
#include "client/win/client_win.h"

// ---- Main window (window.cpp) ---------------------------------------------
LRESULT CALLBACK main_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Invalidates the whole client area without erasing.
void invalidate_main(void);

// ---- Frame bitmap and painting (paint.cpp) ---------------------------------
extern HDC frame_dc;  // made once, holds frame_bitmap
void paint_window(HDC dc);
void draw_text(HDC dc, int x, int y, COLORREF colour, const char* text);
// The kind label of an app row ("[webb]", ...), Windows-1252.
const char* kind_label(int kind);

// ---- Input (input_win.cpp) --------------------------------------------------
struct LockCentre {
    int x, y;
};
extern LockCentre lock_centre;
extern WNDPROC address_bar_proc;
extern JoyRecord joystick_last;
// Keys and buttons sent down and not yet released on the host.
extern HeldInput held_input;

int want_mouse_lock(void);
void set_mouse_lock(int want);
void recenter_cursor(void);
// A mouse move while the mouse is locked: CL_MOUSE_REL, then back to the centre.
void send_relative_move(int x, int y);
void send_pointer(int x, int y);
void send_key(UINT vk, LPARAM key_data, int down);
void send_button(int button, int down);
// Sends key-ups and button-ups for everything still held down on the host.
void release_held_input(void);
void poll_joystick(void);
void open_address_bar(void);
LRESULT CALLBACK addr_edit_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

#endif
