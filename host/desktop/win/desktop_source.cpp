// DesktopSource on Windows: program start, window search, producers, sound
// and close. The input operations are in input_inject.cpp.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <vector>

#include "host/desktop/desktop_settings.h"
#include "host/desktop/desktop_source.h"
#include "host/desktop/process_tree.h"
#include "host/desktop/window_match.h"
#include "host/session.h"
#include "host/util.h"
#include "proto/protocol.h"

namespace mv {

namespace {

// With 150 attempts and a 100 ms pause after each miss, find_window gives up after about 15
// seconds plus the time the enumerations take.
constexpr int WINDOW_SEARCH_ATTEMPTS = 150;
constexpr int WINDOW_SEARCH_PAUSE_MS = 100;

// Two passes: the first call, with a null buffer, returns the number of UTF-16 units needed, and
// the second fills a string of exactly that size. Empty input or a zero count gives an empty
// string.
std::wstring utf8_to_wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

// The same two-pass scheme in the other direction. The result holds exactly the converted bytes,
// with no terminator counted in its size.
std::string wide_to_utf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

// Each wchar_t unit becomes one char16_t; Windows wchar_t is 16 bits, so the UTF-16 text passes
// through unchanged.
std::u16string to_u16(const std::wstring& w) { return std::u16string(w.begin(), w.end()); }

// GetWindowTextW writes at most units-1 characters plus a terminator, so longer titles are cut. A
// failing call returns 0 and gives an empty string.
std::wstring window_title(HWND w, int units) {
    std::vector<wchar_t> buf(static_cast<size_t>(units), L'\0');
    const int n = GetWindowTextW(w, buf.data(), units);
    return std::wstring(buf.data(), n > 0 ? static_cast<size_t>(n) : 0);
}

// Joins the two 32-bit halves of the 100-ns tick count; for example, high 1 and low 2 give
// 0x100000002.
uint64_t filetime_value(const FILETIME& t) {
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// Creation time of a process; 0 when it cannot be read.
uint64_t creation_time(HANDLE process) {
    FILETIME created, exited, kernel, user;
    // Zero doubles as "unknown"; end_program_tree tests for it before relying on creation times.
    if (!process || !GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return filetime_value(created);
}

uint64_t creation_time_of(uint32_t pid) {
    // A process that has exited or cannot be opened yields 0.
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return 0;
    const uint64_t t = creation_time(h);
    CloseHandle(h);
    return t;
}

// The process list; false when no snapshot can be taken.
bool snapshot_processes(std::vector<ProcessEntry>& out) {
    // Entries are appended to out without clearing it. dwSize must be set before Process32FirstW,
    // or the walk fails at once.
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32W e;
    e.dwSize = sizeof e;
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) {
        ProcessEntry p;
        p.pid = e.th32ProcessID;
        p.parent = e.th32ParentProcessID;
        out.push_back(p);
    }
    CloseHandle(snap);
    return true;
}

// Only visible, unowned windows reach consider_window, so dialogs and tool windows are never
// candidates. Returning TRUE every time makes EnumWindows visit every window, and consider_window
// alone picks the best one.
BOOL CALLBACK find_window_proc(HWND hwnd, LPARAM param) {
    auto* state = reinterpret_cast<FindWindowState*>(param);
    WindowInfo info;
    info.handle = hwnd;
    info.visible = IsWindowVisible(hwnd) != FALSE;
    info.owned = GetWindow(hwnd, GW_OWNER) != nullptr;
    if (!info.visible || info.owned) return TRUE;
    info.title = to_u16(window_title(hwnd, 512));
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    info.pid = pid;
    // Client coordinates put left and top at 0, so right and bottom are the client width and
    // height.
    RECT r = {0, 0, 0, 0};
    GetClientRect(hwnd, &r);
    info.left = r.left;
    info.top = r.top;
    info.right = r.right;
    info.bottom = r.bottom;
    consider_window(*state, info);
    return TRUE;
}

}  // namespace

std::set<uint32_t> process_tree(uint32_t pid) {
    std::vector<ProcessEntry> list;
    // Without a snapshot the tree is just the pid itself, so the started process still matches.
    if (!snapshot_processes(list)) return {pid};
    return process_tree(pid, list);
}

// SEE_MASK_NOCLOSEPROCESS asks for the process handle, which is kept in process and closed in
// close(). SEE_MASK_FLAG_NO_UI keeps the shell from showing error dialogs, so a failure only
// surfaces through error.
bool DesktopSource::start_program(const std::string& exe, const std::string& args, const std::string& dir,
                                  std::string& error) {
    // These strings must outlive ShellExecuteExW, because info points into them.
    const std::wstring wexe = utf8_to_wide(exe);
    const std::wstring wargs = utf8_to_wide(args);
    const std::wstring wdir = utf8_to_wide(dir);
    SHELLEXECUTEINFOW info;
    ZeroMemory(&info, sizeof info);
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpFile = wexe.c_str();
    info.lpParameters = wargs.empty() ? nullptr : wargs.c_str();
    info.lpDirectory = wdir.empty() ? nullptr : wdir.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
        error = "kunde inte starta " + exe;
        return false;
    }
    // A start handed to an already running program gives no process handle.
    process = info.hProcess;
    // Without a handle, pid and process_created stay 0: find_window then searches every window,
    // process sound is skipped, and close() ends nothing.
    pid = info.hProcess ? GetProcessId(info.hProcess) : 0;
    process_created = creation_time(info.hProcess);
    log_msg("program: startade %s (pid %lu)", exe.c_str(), static_cast<unsigned long>(pid));
    return true;
}

void* DesktopSource::find_window() {
    for (int attempt = 0; attempt < WINDOW_SEARCH_ATTEMPTS; attempt++) {
        FindWindowState state;
        // A new state per attempt, so each enumeration starts with no best window.
        state.filter = to_u16(utf8_to_wide(title_filter));
        // Taken anew each time: a window that a child process opens later is found too.
        if (pid != 0) state.pids = process_tree(pid);
        // When can_match rejects the state, no enumeration runs and the attempt only waits.
        if (can_match(state)) EnumWindows(find_window_proc, reinterpret_cast<LPARAM>(&state));
        if (state.best) return state.best;
        sleep_ms(WINDOW_SEARCH_PAUSE_MS);
    }
    return nullptr;
}

bool DesktopSource::open(Session& s, const AppCfg& app, std::string& error) {
    session = &s;
    // Settings are copied into members before anything can fail, so close() and the input handlers
    // see them.
    const DesktopSettings cfg = parse_desktop_settings(kind, app.keys);
    absolute_mouse = cfg.absolute_mouse;
    joystick_keys = cfg.joystick_keys;
    scan_only = cfg.scan_only;
    kill_on_close = cfg.kill_on_close;
    title_filter = cfg.title_filter;
    window_mode = cfg.window_mode;

    // With no exe configured nothing is started; if a start fails, start_program has already set
    // error.
    if (!cfg.exe.empty() && !start_program(cfg.exe, cfg.args, cfg.dir, error)) return false;

    // The interval is used only by the window capture; the screen grabber takes the fps itself.
    const int32_t interval = grabber_interval_for_fps(s.fps);
    if (!window_mode) {
        grabber = acquire_screen_grabber(cfg.monitor, s.fps);
    } else {
        HWND window = static_cast<HWND>(find_window());
        if (!window) {
            error = "hittar inget fönster";
            if (!title_filter.empty()) error += " som heter \"" + title_filter + "\"";
            // close() ends the started program (its tree when kill_on_close) and closes its handle
            // before the failure is returned.
            close();
            return false;
        }
        const std::string title = wide_to_utf8(window_title(window, 256));
        log_msg("fönster: \"%s\"", title.c_str());
        send_text(s, proto::TEXT_TITLE, title);
        capture.start(window, interval);
        focus_window(window);
    }

    // Process sound needs a known pid. When it is not chosen, has no pid or cannot be set up,
    // whole-system sound is tried unless sound is Off; for example, Process with pid 0 gets system
    // capture.
    if (cfg.sound == SoundChoice::Process && pid != 0) audio_cap = audio_capture_process(pid, &s.audio);
    if (!audio_cap && cfg.sound != SoundChoice::Off) audio_cap = audio_capture_system(&s.audio);
    return true;
}

void DesktopSource::end_program_tree() {
    // Ids are reused: only processes created no earlier than the started
    // program can be its descendants; older ones are left alone. Without the
    // program's own creation time only the program itself is ended.
    std::set<uint32_t> tree{pid};
    std::vector<ProcessEntry> list;
    if (process_created != 0 && snapshot_processes(list)) {
        // Each process is opened once to read its creation time; unreadable ones get 0.
        for (ProcessEntry& e : list) e.created = creation_time_of(e.pid);
        tree = process_tree_since(pid, process_created, list);
    }
    // Processes that cannot be opened for termination are skipped without notice.
    for (uint32_t id : tree) {
        HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, id);
        if (!h) continue;
        TerminateProcess(h, 0);
        CloseHandle(h);
    }
}

void DesktopSource::close() {
    // Held keys and buttons are released first so no input stays stuck down. Sound, capture and
    // grabber are stopped before the program is ended.
    for (const InputEvent& e : release_all_inputs(held)) inject(e);
    if (audio_cap) {
        audio_capture_stop(audio_cap);
        audio_cap = nullptr;
    }
    capture.stop();
    if (grabber) {
        release_screen_grabber(grabber);
        grabber = nullptr;
    }
    if (process) {
        if (kill_on_close) end_program_tree();
        // The handle is closed even without kill_on_close; the program then keeps running.
        CloseHandle(static_cast<HANDLE>(process));
        process = nullptr;
    }
}

bool DesktopSource::get_frame(CapturedFrame& frame, uint64_t last_seq) {
    // The screen grabber is used when one exists, otherwise the window capture. width and height
    // change only when a frame arrives, so the last known size is kept.
    const bool got = grabber ? grabber->get_frame(frame, last_seq) : capture.get_frame(frame, last_seq);
    if (!got) return false;
    width = frame.width;
    height = frame.height;
    return true;
}

bool DesktopSource::is_alive() {
    // Screen sources never end by themselves; a window source ends once its window is destroyed.
    if (!window_mode) return true;
    return IsWindow(static_cast<HWND>(capture.hwnd)) != FALSE;
}

}  // namespace mv
