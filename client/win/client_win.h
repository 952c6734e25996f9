// Declarations of MORVALIX's Win32 glue that carry Windows types: the main
// window and instance handles, the connection thread's entry and the
// settings dialog's window procedure. Included only by client/win/*.cpp and
// Windows-only tests; the portable state is in client/client.h.
#ifndef MV_CLIENT_WIN_CLIENT_WIN_H
#define MV_CLIENT_WIN_CLIENT_WIN_H

#include <winsock.h>
#include <windows.h>

#include "client/client.h"

// Defined in platform.cpp beside the hooks that post to it; WinMain sets them.
extern HWND main_window;
extern HINSTANCE app_instance;

// The connection thread (net.cpp). Started by WinMain; returns 0 once
// quit_requested is set.
DWORD WINAPI net_thread(LPVOID param);

// The settings dialog (settings_dialog.cpp).
LRESULT CALLBACK settings_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
HWND create_control(const char* cls, const char* text, DWORD style, int x, int y, int width,
                    int height, HWND parent, int id);
// The ini file's full path, made by load_settings.
extern char ini_path[260];

#endif
