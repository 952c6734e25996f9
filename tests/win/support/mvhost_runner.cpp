// End-to-end helpers under Wine; see mvhost_runner.h.
#include "win/support/mvhost_runner.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/proto_client.h"

namespace mvtest {

namespace {

std::wstring wide(const std::string& s) {
    if (s.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &out[0], n);
    return out;
}

// Every process these helpers start runs on this desktop (see use_test_desktop).
std::wstring desktop_name;

void set_desktop(STARTUPINFOW& si) {
    if (!desktop_name.empty()) si.lpDesktop = &desktop_name[0];
}

bool set_reg(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& value) {
    HKEY k;
    if (RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr) != ERROR_SUCCESS) return false;
    const LONG r = RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                  static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
    return r == ERROR_SUCCESS;
}

int count_in(const std::string& text, const std::string& needle) {
    int n = 0;
    // Counts non-overlapping matches, since the search resumes just past each match: "aa" in
    // "aaaa" counts 2, not 3.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) n++;
    return n;
}

}  // namespace

// A host path such as "/tmp/x" becomes "Z:\tmp\x"; empty, relative or already-Windows paths come
// back unchanged.
std::string win_path(const std::string& path) {
    if (path.empty() || path[0] != '/') return path;
    std::string out = "Z:" + path;
    for (char& c : out) {
        if (c == '/') c = '\\';
    }
    return out;
}

std::string mvhost_exe() { return win_path(MVHOST_EXE); }
std::string testprog_exe() { return win_path(MV_TESTPROG_EXE); }

// GetTempPathA's result ends in a backslash, so the name is appended directly. Process id and tick
// count make clashes unlikely, and the index retries up to 100 times, because CreateDirectoryA
// fails if the folder exists. An empty string means every try failed.
std::string make_temp_dir() {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    for (int i = 0; i < 100; i++) {
        char name[MAX_PATH + 64];
        snprintf(name, sizeof name, "%smvdesk-%lu-%lu-%d", base, GetCurrentProcessId(), GetTickCount(), i);
        if (CreateDirectoryA(name, nullptr)) return name;
    }
    return std::string();
}

// If the file cannot be opened, nothing is copied into the stream, so the result is an empty
// string.
std::string read_file(const std::string& path) {
    std::ifstream f(wide(path).c_str(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Writes the desktop size as "WxH" and the background as "R G B" under the current user.
// desktop_name is set even when a registry write fails, so later processes still target the named
// desktop.
bool use_test_desktop(const std::string& name, int width, int height, int r, int g, int b) {
    const std::wstring wname = wide(name);
    const bool ok =
        set_reg(HKEY_CURRENT_USER, L"Software\\Wine\\Explorer\\Desktops", wname.c_str(),
                std::to_wstring(width) + L"x" + std::to_wstring(height)) &&
        set_reg(HKEY_CURRENT_USER, L"Control Panel\\Colors", L"Background",
                std::to_wstring(r) + L" " + std::to_wstring(g) + L" " + std::to_wstring(b));
    // The lpDesktop form is "station\desktop"; set_desktop points start-up information into this
    // string's buffer.
    desktop_name = L"winsta0\\" + wname;
    // Wine hands a new process the desktop of the thread that starts it, and
    // only the new process's first thread follows the name in its start-up
    // information: the starting thread moves to the desktop too, so that
    // every thread of the started programs shares it.
    HDESK desk = CreateDesktopW(wname.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    return ok && desk && SetThreadDesktop(desk);
}

// If the process cannot be opened (no such id, or no access), it counts as not running. A
// zero-timeout wait that times out means the process handle is not yet signalled.
bool process_running(uint32_t pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) return false;
    const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
}

// Returns true when the id cannot be opened, and false when the wait times out.
bool wait_process_gone(uint32_t pid, int timeout_ms) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) return true;
    const bool gone = WaitForSingleObject(h, static_cast<DWORD>(timeout_ms)) == WAIT_OBJECT_0;
    CloseHandle(h);
    return gone;
}

// After terminating, waits up to 5 seconds so that callers can expect the process to be gone on
// return.
void end_process(uint32_t pid) {
    HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (!h) return;
    TerminateProcess(h, 0);
    WaitForSingleObject(h, 5000);
    CloseHandle(h);
}

// CreateProcessW may modify the command line, hence the writable copy. Both handles close at once,
// so callers follow the process only by its id.
uint32_t start_process(const std::string& command_line) {
    std::wstring cmd = wide(command_line);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    set_desktop(si);
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 0;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return pi.dwProcessId;
}

MvhostRunner::~MvhostRunner() { stop(); }

// The order matters: folder, port, ini file, pipe, process, reader thread, then the wait for the
// listening line. On failure, stop (or the destructor) cleans up whatever was already started.
bool MvhostRunner::start(const std::string& apps_ini, int timeout_ms) {
    dir_ = make_temp_dir();
    if (dir_.empty()) return false;
    port_ = free_port();
    if (port_ == 0) return false;
    const std::string ini = dir_ + "\\mvhost.ini";
    {
        std::ofstream f(wide(ini).c_str(), std::ios::binary);
        f << "[server]\nport=" << port_ << "\nnamn=Testvärd\n\n" << apps_ini;
    }
    // The pipe is created inheritable so MVHOST gets the write end. The read end is then made
    // non-inheritable, so the child cannot keep it open.
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &sa, 0)) return false;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    set_desktop(si);
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = write_end;
    si.hStdError = write_end;
    std::wstring cmd = L"\"" + wide(mvhost_exe()) + L"\" -c \"" + wide(ini) + L"\"";
    PROCESS_INFORMATION pi;
    const BOOL ok = CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr,
                                   wide(dir_).c_str(), &si, &pi);
    // The parent's copy of the write end closes right away. Only MVHOST and its children then hold
    // it, so once they all exit, PeekNamedPipe fails and the reader ends.
    CloseHandle(write_end);
    if (!ok) {
        CloseHandle(read_end);
        return false;
    }
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    pipe_ = read_end;
    // The reader must run before wait_output, which wakes only on the reader's notifications.
    reader_ = std::thread(&MvhostRunner::reader, this);
    return wait_output("Lyssnar på TCP " + std::to_string(port_), timeout_ms);
}

// Polls rather than blocks: programs that MVHOST started may still hold the
// pipe's write end after MVHOST is gone, and stop must not wait for them.
void MvhostRunner::reader() {
    char chunk[4096];
    for (;;) {
        DWORD avail = 0, n = 0;
        // Peeking first lets the ReadFile below ask only for bytes already waiting, so it never
        // blocks.
        if (!PeekNamedPipe(static_cast<HANDLE>(pipe_), nullptr, 0, nullptr, &avail, nullptr)) break;
        if (avail == 0) {
            // The stop flag is honoured only when the pipe is empty, so output already buffered is
            // still collected before the thread ends.
            if (stop_reader_.load()) break;
            Sleep(20);
            continue;
        }
        if (!ReadFile(static_cast<HANDLE>(pipe_), chunk, avail < sizeof chunk ? avail : sizeof chunk, &n, nullptr) || n == 0)
            break;
        std::lock_guard<std::mutex> lock(mutex_);
        out_.append(chunk, n);
        cv_.notify_all();
    }
}

// Safe to call twice, as the destructor does. The process is ended before the reader is joined,
// and the pipe handle is closed only after the join, because the reader uses it until then.
void MvhostRunner::stop() {
    if (process_) {
        TerminateProcess(static_cast<HANDLE>(process_), 0);
        WaitForSingleObject(static_cast<HANDLE>(process_), 5000);
        CloseHandle(static_cast<HANDLE>(process_));
        process_ = nullptr;
    }
    stop_reader_.store(true);
    if (reader_.joinable()) reader_.join();
    if (pipe_) {
        CloseHandle(static_cast<HANDLE>(pipe_));
        pipe_ = nullptr;
    }
}

std::string MvhostRunner::output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
}

bool MvhostRunner::wait_output(const std::string& needle, int timeout_ms, int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked before any wait, so text already present returns true at once. With
    // count 2, the needle must appear twice. Returns false when the timeout runs out.
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return count_in(out_, needle) >= count; });
}

int MvhostRunner::count_output(const std::string& needle) {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_in(out_, needle);
}

}  // namespace mvtest
