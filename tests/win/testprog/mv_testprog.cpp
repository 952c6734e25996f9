// A small Windows program that the desktop sources' end-to-end tests start
// and stream. Its window has a menu bar and a client area of 320 x 240
// painted in four known colours (red, green, blue, white quadrants); every
// input message it receives goes to a log file, one line each:
//   key down|up|sysdown|sysup vk=XX scan=XX ext=0|1
//   char XXXX
//   button l|r|m down|up x y
//   move x y
//   wheel DELTA x y          (x, y in client coordinates)
//   menu                     (the window entered menu mode)
// F2 opens a modal dialog over the client area: the window is disabled, the
// dialog (a yellow client area of 160 x 100) logs "dialog W H X Y" and then
// its own input with the prefix "dialog " ("dialog key down ...", "dialog
// button l down x y", "dialog wheel ..."); Enter answers it ("dialog
// closed") and the window takes input again.
// The first lines are "start PID", "child PID" (with --child) and
// "window W H X Y" (client size and its top-left corner on the screen).
// Options: --title TEXT, --log PATH, --tone HZ (plays a sine tone on the
// default wave output), --child (starts one more copy of itself, without
// --child, with --small), --small (a client area of 160 x 120), --at X Y (window position), --exit
// (ends at once).
#include <windows.h>
#include <mmsystem.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::wstring log_path;
std::wstring title = L"MV testprogram";
int tone_hz = 0;
bool spawn_child = false;
bool exit_now = false;
int pos_x = -1, pos_y = -1;

int client_w = 320;
int client_h = 240;

void log_line(const char* fmt, ...) {
    if (log_path.empty()) return;
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    // Opened per line, so a reader sees each line at once.
    FILE* f = _wfopen(log_path.c_str(), L"ab");
    if (!f) return;
    fprintf(f, "%s\n", line);
    fclose(f);
}

void paint(HDC dc) {
    const COLORREF colours[4] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 255)};
    for (int q = 0; q < 4; q++) {
        RECT r = {(q % 2) * client_w / 2, (q / 2) * client_h / 2, (q % 2 + 1) * client_w / 2, (q / 2 + 1) * client_h / 2};
        HBRUSH b = CreateSolidBrush(colours[q]);
        FillRect(dc, &r, b);
        DeleteObject(b);
    }
}

void log_key(const char* prefix, const char* what, WPARAM wp, LPARAM lp) {
    log_line("%skey %s vk=%02x scan=%02x ext=%d", prefix, what, static_cast<unsigned>(wp),
             static_cast<unsigned>((lp >> 16) & 0xFF), static_cast<int>((lp >> 24) & 1));
}

void log_button(const char* prefix, char which, bool down, LPARAM lp) {
    log_line("%sbutton %c %s %d %d", prefix, which, down ? "down" : "up", static_cast<short>(LOWORD(lp)),
             static_cast<short>(HIWORD(lp)));
}

// Logs an input message with prefix; false when msg is not one.
bool log_input(const char* prefix, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_KEYDOWN: log_key(prefix, "down", wp, lp); return true;
    case WM_KEYUP: log_key(prefix, "up", wp, lp); return true;
    case WM_SYSKEYDOWN: log_key(prefix, "sysdown", wp, lp); return true;
    case WM_SYSKEYUP: log_key(prefix, "sysup", wp, lp); return true;
    case WM_CHAR: log_line("%schar %04x", prefix, static_cast<unsigned>(wp)); return true;
    case WM_LBUTTONDOWN: log_button(prefix, 'l', true, lp); return true;
    case WM_LBUTTONUP: log_button(prefix, 'l', false, lp); return true;
    case WM_RBUTTONDOWN: log_button(prefix, 'r', true, lp); return true;
    case WM_RBUTTONUP: log_button(prefix, 'r', false, lp); return true;
    case WM_MBUTTONDOWN: log_button(prefix, 'm', true, lp); return true;
    case WM_MBUTTONUP: log_button(prefix, 'm', false, lp); return true;
    case WM_MOUSEMOVE:
        log_line("%smove %d %d", prefix, static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp)));
        return true;
    case WM_MOUSEWHEEL: {
        POINT p = {static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
        ScreenToClient(hwnd, &p);
        log_line("%swheel %d %ld %ld", prefix, static_cast<short>(HIWORD(wp)), p.x, p.y);
        return true;
    }
    }
    return false;
}

// ---- The modal dialog ----

const int DIALOG_W = 160, DIALOG_H = 100;
bool dialog_open = false;

LRESULT CALLBACK dialog_proc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
    if (log_input("dialog ", dialog, msg, wp, lp)) {
        if (msg == WM_KEYDOWN && wp == VK_RETURN) dialog_open = false;
        return DefWindowProcW(dialog, msg, wp, lp);
    }
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(dialog, &ps);
        RECT r = {0, 0, DIALOG_W, DIALOG_H};
        HBRUSH b = CreateSolidBrush(RGB(255, 255, 0));
        FillRect(dc, &r, b);
        DeleteObject(b);
        EndPaint(dialog, &ps);
        return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_CLOSE: dialog_open = false; return 0;
    }
    return DefWindowProcW(dialog, msg, wp, lp);
}

// Runs a modal dialog owned by owner until it is answered, the way a
// program's own dialogs do: the owner is disabled meanwhile.
void run_dialog(HWND owner) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = dialog_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = L"MvTestDialog";
    RegisterClassW(&wc);
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    RECT r = {0, 0, DIALOG_W, DIALOG_H};
    AdjustWindowRect(&r, style, FALSE);
    POINT at = {(client_w - DIALOG_W) / 2, (client_h - DIALOG_H) / 2};
    ClientToScreen(owner, &at);
    HWND dialog = CreateWindowW(L"MvTestDialog", L"MV dialog", style, at.x + r.left, at.y + r.top, r.right - r.left,
                                r.bottom - r.top, owner, nullptr, instance, nullptr);
    if (!dialog) return;
    EnableWindow(owner, FALSE);
    ShowWindow(dialog, SW_SHOW);
    SetForegroundWindow(dialog);
    UpdateWindow(dialog);
    POINT origin = {0, 0};
    ClientToScreen(dialog, &origin);
    log_line("dialog %d %d %ld %ld", DIALOG_W, DIALOG_H, origin.x, origin.y);
    dialog_open = true;
    MSG msg;
    while (dialog_open && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // The owner is enabled before the dialog goes, so it gets the activation back.
    EnableWindow(owner, TRUE);
    DestroyWindow(dialog);
    log_line("dialog closed");
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (log_input("", hwnd, msg, wp, lp)) {
        if (msg == WM_KEYDOWN && wp == VK_F2 && !dialog_open) run_dialog(hwnd);
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        paint(dc);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_PRINTCLIENT:
        paint(reinterpret_cast<HDC>(wp));
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_ENTERMENULOOP: log_line("menu"); break;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// Loops one second of a sine tone on the default wave output.
void start_tone(int hz) {
    static std::vector<short> samples;
    static WAVEHDR header;
    static HWAVEOUT out;
    const int rate = 48000;
    samples.resize(rate * 2);
    for (int i = 0; i < rate; i++) {
        const short v = static_cast<short>(12000 * std::sin(2 * 3.14159265358979 * hz * i / rate));
        samples[2 * i] = samples[2 * i + 1] = v;
    }
    WAVEFORMATEX fmt = {};
    fmt.wFormatTag = WAVE_FORMAT_PCM;
    fmt.nChannels = 2;
    fmt.nSamplesPerSec = rate;
    fmt.wBitsPerSample = 16;
    fmt.nBlockAlign = 4;
    fmt.nAvgBytesPerSec = rate * 4;
    if (waveOutOpen(&out, WAVE_MAPPER, &fmt, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
        log_line("tone failed");
        return;
    }
    header = {};
    header.lpData = reinterpret_cast<LPSTR>(samples.data());
    header.dwBufferLength = static_cast<DWORD>(samples.size() * sizeof(short));
    header.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
    header.dwLoops = 0xFFFFFFFF;
    waveOutPrepareHeader(out, &header, sizeof header);
    waveOutWrite(out, &header, sizeof header);
    log_line("tone %d", hz);
}

void start_child() {
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring cmd = L"\"" + std::wstring(exe) + L"\" --title \"" + title + L" barn\" --small";
    if (!log_path.empty()) cmd += L" --log \"" + log_path + L".barn\"";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        log_line("child %lu", pi.dwProcessId);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}

void read_arguments() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 1; argv && i < argc; i++) {
        const std::wstring a = argv[i];
        const bool more = i + 1 < argc;
        if (a == L"--title" && more) title = argv[++i];
        else if (a == L"--log" && more) log_path = argv[++i];
        else if (a == L"--tone" && more) tone_hz = _wtoi(argv[++i]);
        else if (a == L"--child") spawn_child = true;
        else if (a == L"--exit") exit_now = true;
        else if (a == L"--small") client_w = 160, client_h = 120;
        else if (a == L"--at" && i + 2 < argc) pos_x = _wtoi(argv[++i]), pos_y = _wtoi(argv[++i]);
    }
    LocalFree(argv);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    read_arguments();
    if (exit_now) return 0;
    log_line("start %lu", GetCurrentProcessId());
    if (spawn_child) start_child();

    WNDCLASSW wc = {};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = L"MvTestProgram";
    RegisterClassW(&wc);

    HMENU bar = CreateMenu();
    HMENU file = CreatePopupMenu();
    AppendMenuW(file, MF_STRING, 1, L"&Avsluta");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"&Arkiv");

    RECT r = {0, 0, client_w, client_h};
    const DWORD style = WS_OVERLAPPEDWINDOW;
    AdjustWindowRect(&r, style, TRUE);
    // A small window (a child copy) sits apart, so it never covers the first.
    if (pos_x < 0) pos_x = client_w < 320 ? 420 : 40;
    if (pos_y < 0) pos_y = client_w < 320 ? 420 : 40;
    HWND hwnd = CreateWindowW(L"MvTestProgram", title.c_str(), style, pos_x, pos_y, r.right - r.left, r.bottom - r.top,
                              nullptr, bar, instance, nullptr);
    if (!hwnd) return 1;
    ShowWindow(hwnd, show == SW_HIDE ? SW_SHOWNORMAL : show);
    UpdateWindow(hwnd);
    RECT client;
    GetClientRect(hwnd, &client);
    POINT origin = {0, 0};
    ClientToScreen(hwnd, &origin);
    log_line("window %ld %ld %ld %ld", client.right, client.bottom, origin.x, origin.y);
    if (tone_hz > 0) start_tone(tone_hz);

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
