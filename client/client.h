// The seam of MORVALIX: every global that the window thread and the
// connection thread share, the client's functions that more than one file
// calls, and the few platform hooks through which the portable core reaches
// Windows (locks, posted messages, the tick count, the socket). The Win32
// glue in client/win/ implements the hooks; native tests link fakes of them.
//
// Plain C-style code: no windows.h, no C++ standard library. Handles of
// Windows objects appear here only as opaque pointers.
//
// Threads: flags, modes and counters touched by both threads are single
// 32-bit (or pointer-sized) values; read and write them only with the
// atomic_* helpers below. frame_lock guards the frame bitmap, its pixels
// and size, and app_list with app_count; send_lock is held for one whole
// message on the socket; settings_lock guards client_settings between the
// settings dialog and the connection thread's copy.
#ifndef MV_CLIENT_CLIENT_H
#define MV_CLIENT_CLIENT_H

#include <stdint.h>

// ---- Atomic access to the shared flags and counters ----------------------
// Single aligned 32-bit or pointer-sized values only (lock-free on i586 and
// x86-64: plain loads, xchg, lock xadd).
template <typename T> inline T atomic_get(const volatile T* p) { return __atomic_load_n(p, __ATOMIC_SEQ_CST); }
template <typename T> inline void atomic_set(volatile T* p, T v) { __atomic_store_n(p, v, __ATOMIC_SEQ_CST); }
template <typename T> inline T atomic_add(volatile T* p, T v) { return __atomic_add_fetch(p, v, __ATOMIC_SEQ_CST); }
template <typename T> inline T atomic_swap(volatile T* p, T v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }

// ---- Private window messages posted to main_window (wParam, lParam 0) ----
constexpr uint32_t WM_APP_FRAME = 0x8001;    // WM_APP + 1: a picture was decoded, paint it now
constexpr uint32_t WM_APP_STATE = 0x8002;    // WM_APP + 2: state, texts, app list or connection changed
constexpr uint32_t WM_APP_CAPTION = 0x8003;  // WM_APP + 3: caption_text changed; the window thread
                                             // sets it as the caption (no cross-thread SetWindowText)

// ---- Connection state (connection thread and server messages) ------------
// Socket handle: pointer-sized so it holds a Winsock SOCKET on 32 and 64 bits.
typedef uintptr_t net_handle;
constexpr net_handle NET_NO_SOCKET = (net_handle)~(uintptr_t)0;  // -1, INVALID_SOCKET

extern volatile net_handle net_socket;        // NET_NO_SOCKET when none
extern volatile int32_t connected;            // 1 while a connection is up
extern volatile int32_t quit_requested;       // window thread: program is closing
extern volatile int32_t reconnect_requested;  // window thread: settings confirmed, reconnect
extern volatile int32_t screen_mode;          // 0 home screen, 1 app running
extern volatile int32_t pointer_absolute;     // 1 absolute pointer, 0 locked relative mouse
extern volatile int32_t running_kind;         // app kind of the running app (proto::KIND_*)
extern volatile int32_t frame_width;          // size of the frame bitmap (640 x 480 at start)
extern volatile int32_t frame_height;
extern volatile int32_t have_frame;           // 1 once a picture was inflated

struct AppEntry {
    uint16_t id;     // the id to send in CL_LAUNCH
    uint8_t kind;    // app kind code
    char name[64];   // 8-bit text, at most 63 characters and a NUL
};
constexpr int MAX_APPS = 64;
extern AppEntry app_list[MAX_APPS];           // under frame_lock
extern volatile int32_t app_count;            // written under frame_lock
extern volatile int32_t selected_app;

// Texts are 8-bit Windows-1252 with a terminating NUL. The writer never
// touches the last byte of a buffer except with a NUL, so a reader on the
// other thread always finds a terminator.
extern char status_text[256];
extern char web_address[256];
extern char title_text[128];
extern char pin_text[32];
extern char caption_text[160];                // "Morvalix! - " and title_text (WM_APP_CAPTION)

// Connection thread only: the last message handled was an error text for the
// status line; and the status line holds such an error (a wrong key, say)
// while the client keeps reconnecting, instead of the progress texts.
extern int32_t last_msg_error;
extern int32_t status_error_hold;

// Picture sizes the client accepts from the host (each side, in pixels);
// anything else is rejected before a bitmap or buffer is made from it.
constexpr int32_t FRAME_MIN_SIDE = 8;
constexpr int32_t FRAME_MAX_SIDE = 2048;

// Receive and inflate buffers of the connection thread; they only grow.
extern uint8_t* rx_buffer;
extern int32_t rx_capacity;
extern uint8_t* inflate_buffer;
extern int32_t inflate_capacity;

// ---- Statistics (window thread's timer and overlay) ----------------------
extern volatile int32_t stats_visible;        // F11 toggle
extern volatile uint32_t stats_start;         // tick count at the start of the period
extern volatile uint32_t frame_count;         // frames in this period (atomic_swap to read and zero)
extern volatile uint32_t byte_count;          // bytes received in this period, headers included
extern volatile uint32_t shown_fps;
extern volatile uint32_t shown_kbps;
extern volatile uint32_t ping_ms;

// ---- Frame bitmap and display --------------------------------------------
extern void* frame_bitmap;                    // opaque bitmap handle; null before the first creation
extern uint16_t* frame_pixels;                // its first (top-left) pixel; null when creation failed
extern volatile int32_t display_mode_changed; // 1 while a display mode that we set is active

// ---- Input state ----------------------------------------------------------
extern volatile int32_t mouse_locked;
extern void* volatile address_bar;            // opaque handle of the address-bar edit; null when closed
extern volatile int32_t joystick_present;

// ---- Sound device format --------------------------------------------------
extern volatile int32_t audio_rate;           // format of the last successful audio_open
extern volatile int32_t audio_channels;

// ---- Settings ---------------------------------------------------------------
struct ClientSettings {
    char host[128];
    int32_t port;
    int32_t width;
    int32_t height;
    int32_t fps;
    int32_t fullscreen;
    int32_t sound;
    int32_t sound_rate;
    int32_t channels;           // 1 or 2 (the file's "stereo" 0 or non-zero)
    int32_t mouse_sensitivity;  // percent
    int32_t joystick;
    char name[33];
    char key[33];
};
// Written only on the window thread (load at start, a confirmed dialog), under
// settings_lock after the connection thread has started; the connection
// thread reads it only through settings_snapshot.
extern ClientSettings client_settings;

// The defaults of every field (host, name and key empty, channels 2).
void settings_defaults(ClientSettings* s);
// A consistent copy of client_settings, taken under settings_lock.
void settings_snapshot(ClientSettings* out);
// Replaces client_settings under settings_lock.
void settings_commit(const ClientSettings* in);

// The ini file (Win32 glue, settings_dialog.cpp).
void load_settings(void);
void save_settings(void);
void write_int_setting(const char* key, int32_t value);
// Runs the settings dialog; 1 when confirmed (settings saved), else 0. Does
// nothing and returns 0 while a dialog is already open.
int settings_dialog(int first_run);

// ---- Wire and messages (portable core) --------------------------------------
// Stores value as 4 bytes, least significant first.
void put_u32le(uint8_t* dst, uint32_t value);
// Sends one whole message under send_lock, or nothing while not connected; a
// failed send clears connected.
void send_msg(uint8_t type, const void* payload, int32_t length);
// Applies one host message to the shared state. Connection thread only.
void handle_server_msg(uint8_t type, const uint8_t* payload, int32_t length);
// The 80-byte CL_HELLO payload for these settings. Returns 80.
int32_t build_hello(const ClientSettings* s, uint8_t* out);

// The connection cycle's state changes and status texts, called by net_thread.
void net_status_connecting(const ClientSettings* s);      // before a connect
void net_status_connect_failed(const ClientSettings* s);  // connect failed (2 s pause follows)
void net_connection_started(void);                        // connected: flags, texts, home screen
// Reads one message (header, payload) with recv_all and handles it. Returns 1
// to go on, 0 when the connection counts as lost (receive failed, payload
// above the limit, no memory for it).
int net_receive_one(void);
// Runs net_receive_one while connected, not quitting and no reconnect asked.
void net_receive_loop(void);
void net_connection_ended(void);                          // connected 0, home screen, empty list
void net_status_dropped(void);                            // unless quitting (1 s pause follows)

// ---- Text conversion --------------------------------------------------------
// UTF-8 bytes (len of them, never more read) into 8-bit Windows-1252 text:
// at most cap - 1 characters and always a NUL; what has no character is "?".
void utf8_to_latin1(const uint8_t* src, int32_t len, char* dst, int32_t cap);
// NUL-terminated Windows-1252 text into UTF-8 without terminator; writes at
// most cap - 1 bytes and never a partial character. Returns the bytes written.
int32_t latin1_to_utf8(const char* src, uint8_t* dst, int32_t cap);
// A small snprintf without the C library's (its code is not built for a
// Pentium): %s, %d, %u and %lu (32-bit values). Writes at most cap - 1
// characters and a NUL; returns the characters written.
int32_t text_format(char* dst, int32_t cap, const char* fmt, ...);
// The code point of a Windows-1252 byte; 0 for the five unassigned bytes
// (0x81, 0x8D, 0x8F, 0x90, 0x9D).
uint16_t cp1252_to_unicode(uint8_t b);

// ---- Platform hooks: Win32 glue (client/win/), fakes in native tests --------
void frame_lock_enter(void);
void frame_lock_leave(void);
void send_lock_enter(void);
void send_lock_leave(void);
void settings_lock_enter(void);
void settings_lock_leave(void);
// Initialises frame_lock, send_lock and settings_lock; first thing in WinMain.
void client_locks_init(void);
// Posts a private message (WM_APP_FRAME, WM_APP_STATE, WM_APP_CAPTION) to main_window.
void post_app_message(uint32_t msg);
// The system's millisecond tick count.
uint32_t tick_count(void);
// One send call on net_socket; returns what it returned (bytes sent, or 0 or
// less on failure).
int32_t net_send(const uint8_t* data, int32_t length);
// 1 when exactly n bytes were received from net_socket, 0 when a receive
// returned 0 or less.
int recv_all(uint8_t* buffer, int32_t n);
// Closes net_socket if one is open and sets it to NET_NO_SOCKET; safe to call
// from either thread (the handle is taken with one atomic swap, so it is
// closed once). The window thread calls it for F10 and at shutdown.
void net_close_socket(void);

// Frame bitmap and sound (Win32 glue, display and sound files).
// (Re)creates the bitmap for a picture of that size under frame_lock;
// frame_width and frame_height take the size even when creation fails.
void create_frame_dib(int32_t width, int32_t height);
void apply_display_mode(void);
void audio_open(int32_t rate, int32_t channels);
void audio_close(void);
void audio_play(const uint8_t* data, int32_t length);
// 1 while a sound device is open.
int audio_is_open(void);

#endif
