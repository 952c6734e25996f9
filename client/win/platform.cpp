// Win32 side of the client core's platform hooks: the three critical
// sections, messages posted to the main window, the tick count, and the raw
// socket send and close on net_socket.
#include "client/win/client_win.h"

HWND main_window = NULL;
HINSTANCE app_instance = NULL;

// Windows 95 has no TryEnterCriticalSection; only Enter and Leave are used.
static CRITICAL_SECTION frame_cs;
static CRITICAL_SECTION send_cs;
static CRITICAL_SECTION settings_cs;

void client_locks_init(void) {
    InitializeCriticalSection(&frame_cs);
    InitializeCriticalSection(&send_cs);
    InitializeCriticalSection(&settings_cs);
}

void frame_lock_enter(void) { EnterCriticalSection(&frame_cs); }
void frame_lock_leave(void) { LeaveCriticalSection(&frame_cs); }
void send_lock_enter(void) { EnterCriticalSection(&send_cs); }
void send_lock_leave(void) { LeaveCriticalSection(&send_cs); }
void settings_lock_enter(void) { EnterCriticalSection(&settings_cs); }
void settings_lock_leave(void) { LeaveCriticalSection(&settings_cs); }

void post_app_message(uint32_t msg) {
    // Before the window exists a post would land in the posting thread's own queue.
    HWND window = main_window;
    if (window != NULL) PostMessageA(window, (UINT)msg, 0, 0);
}

uint32_t tick_count(void) { return (uint32_t)GetTickCount(); }

int32_t net_send(const uint8_t* data, int32_t length) {
    SOCKET s = (SOCKET)atomic_get(&net_socket);
    if (s == INVALID_SOCKET) return -1;
    return (int32_t)send(s, (const char*)data, (int)length, 0);
}

void net_close_socket(void) {
    net_handle s = atomic_swap(&net_socket, NET_NO_SOCKET);
    if (s != NET_NO_SOCKET) closesocket((SOCKET)s);
}
