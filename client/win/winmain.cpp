// MORVALIX's entry: start-up in a fixed order (locks, Winsock, settings,
// command line, first-run dialog, window, frame bitmap, display mode,
// joystick, timer, connection thread), the message loop of the window thread,
// and the shutdown after WM_QUIT.
#include <string.h>

#include "client/win/ui.h"

// How long the shutdown waits for the connection thread to leave once its
// socket is closed: it may be in one of its pauses between attempts.
static const DWORD NET_THREAD_EXIT_WAIT_MS = 5000;

// A host given on the command line replaces the configured one for this run.
static void take_command_line_host(const char* command_line) {
    if (command_line == NULL) return;
    while (*command_line == ' ' || *command_line == '\t') command_line++;
    size_t n = strlen(command_line);
    while (n > 0 && (command_line[n - 1] == ' ' || command_line[n - 1] == '\t')) n--;
    if (n == 0) return;
    if (n > sizeof client_settings.host - 1) n = sizeof client_settings.host - 1;
    memcpy(client_settings.host, command_line, n);
    client_settings.host[n] = 0;
}

static int create_main_window(HINSTANCE instance) {
    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.style = 0;  // no double-click messages
    wc.lpfnWndProc = main_wnd_proc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(1));
    if (wc.hIcon == NULL) wc.hIcon = LoadIconA(NULL, (LPCSTR)IDI_APPLICATION);
    wc.hCursor = LoadCursorA(NULL, (LPCSTR)IDC_ARROW);
    wc.hbrBackground = NULL;
    wc.lpszClassName = "Morvalix";
    RegisterClassA(&wc);
    main_window = CreateWindowExA(0, "Morvalix", "Morvalix! 1.0.0", WS_POPUP, 0, 0, client_settings.width,
                                  client_settings.height, NULL, NULL, instance, NULL);
    return main_window != NULL;
}

static void detect_joystick(void) {
    JOYCAPSA caps;
    int present = client_settings.joystick && joyGetNumDevs() > 0 &&
                  joyGetDevCapsA(JOYSTICKID1, &caps, sizeof caps) == JOYERR_NOERROR;
    atomic_set(&joystick_present, present ? 1 : 0);
    memset(&joystick_last, 0, sizeof joystick_last);
}

// Stops the connection thread and, once it has left, what it was using.
// Should it not leave in time (a name lookup cannot be interrupted), sound and
// Winsock are left to the end of the process rather than pulled from under it.
static void shutdown_client(HANDLE net) {
    atomic_set(&quit_requested, 1);
    net_close_socket();
    int stopped = net != NULL && WaitForSingleObject(net, NET_THREAD_EXIT_WAIT_MS) == WAIT_OBJECT_0;
    if (stopped) audio_close();
    if (atomic_get(&display_mode_changed)) {
        ChangeDisplaySettingsA(NULL, 0);
        atomic_set(&display_mode_changed, 0);
    }
    if (stopped) WSACleanup();
    if (net != NULL) CloseHandle(net);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR command_line, int) {
    app_instance = instance;
    client_locks_init();

    WSADATA wsa;
    if (WSAStartup(0x0101, &wsa) != 0) {
        MessageBoxA(NULL, "Winsock saknas.", "Morvalix!", MB_ICONSTOP | MB_OK);
        return 1;
    }
    load_settings();
    take_command_line_host(command_line);
    if (client_settings.host[0] == 0 && !settings_dialog(1)) return 0;

    if (!create_main_window(instance)) {
        WSACleanup();
        return 1;
    }
    create_frame_dib(client_settings.width, client_settings.height);
    apply_display_mode();
    SetForegroundWindow(main_window);

    detect_joystick();
    SetTimer(main_window, 1, 15, NULL);
    atomic_set(&stats_start, (uint32_t)GetTickCount());
    DWORD thread_id;
    HANDLE net = CreateThread(NULL, 0, net_thread, NULL, 0, &thread_id);

    MSG msg;
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }

    shutdown_client(net);
    return 0;
}
