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

void log_key(const char* what, WPARAM wp, LPARAM lp) {
    log_line("key %s vk=%02x scan=%02x ext=%d", what, static_cast<unsigned>(wp), static_cast<unsigned>((lp >> 16) & 0xFF),
             static_cast<int>((lp >> 24) & 1));
}

void log_button(char which, bool down, LPARAM lp) {
    log_line("button %c %s %d %d", which, down ? "down" : "up", static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp)));
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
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
    case WM_KEYDOWN: log_key("down", wp, lp); break;
    case WM_KEYUP: log_key("up", wp, lp); break;
    case WM_SYSKEYDOWN: log_key("sysdown", wp, lp); break;
    case WM_SYSKEYUP: log_key("sysup", wp, lp); break;
    case WM_CHAR: log_line("char %04x", static_cast<unsigned>(wp)); break;
    case WM_LBUTTONDOWN: log_button('l', true, lp); break;
    case WM_LBUTTONUP: log_button('l', false, lp); break;
    case WM_RBUTTONDOWN: log_button('r', true, lp); break;
    case WM_RBUTTONUP: log_button('r', false, lp); break;
    case WM_MBUTTONDOWN: log_button('m', true, lp); break;
    case WM_MBUTTONUP: log_button('m', false, lp); break;
    case WM_MOUSEMOVE: log_line("move %d %d", static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))); break;
    case WM_MOUSEWHEEL: {
        POINT p = {static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
        ScreenToClient(hwnd, &p);
        log_line("wheel %d %ld %ld", static_cast<short>(HIWORD(wp)), p.x, p.y);
        break;
    }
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
