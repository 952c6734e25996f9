// Starting and ending the browser on Windows: the browser starts without a
// window inside a job object that kills everything in it when its handle is
// closed, so ending the browser also ends the renderer, GPU and helper
// processes it started. Where no job can be had, ending walks the process
// tree instead (children matched by parent id and a creation time after
// their parent's, so a reused id is never taken for a child).
#include "host/web/browser.h"

#include <windows.h>
#include <tlhelp32.h>

#include <map>
#include <vector>

#include "host/platform.h"
#include "host/util.h"

namespace mv {

struct BrowserProc {
    HANDLE process = nullptr;
    HANDLE job = nullptr;  // null when the process could not be put into one
    DWORD pid = 0;
};

namespace {

std::wstring widen(const std::string& s) {
    if (s.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    return w;
}

uint64_t creation_time(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// Terminates the descendants of root (whose creation time is root_created),
// children before the walk goes deeper, each checked by creation time.
void end_tree(DWORD root, uint64_t root_created) {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return;
    std::multimap<DWORD, DWORD> children;
    PROCESSENTRY32W e;
    e.dwSize = sizeof e;
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
        if (e.th32ProcessID != 0 && e.th32ProcessID != e.th32ParentProcessID)
            children.emplace(e.th32ParentProcessID, e.th32ProcessID);
    CloseHandle(snap);
    std::vector<std::pair<DWORD, uint64_t>> todo{{root, root_created}};
    while (!todo.empty()) {
        const auto [parent, parent_created] = todo.back();
        todo.pop_back();
        auto range = children.equal_range(parent);
        for (auto it = range.first; it != range.second; ++it) {
            HANDLE h = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, it->second);
            if (!h) continue;
            const uint64_t created = creation_time(h);
            // A child is younger than its parent; an older process only
            // reuses a parent id that was freed.
            if (created >= parent_created) {
                todo.emplace_back(it->second, created);
                TerminateProcess(h, 0);
            }
            CloseHandle(h);
        }
    }
}

}  // namespace

std::string find_browser(const std::string& configured) {
    return find_browser_windows(
        configured, [](const char* name, std::string& value) { return os::get_env(name, value); },
        [](const std::string& path) { return file_exists(path); });
}

bool launch_hidden(BrowserProc*& out, uint32_t& pid, const std::string& path, const std::vector<std::string>& args) {
    std::wstring cmd = L"\"" + widen(path) + L"\"";
    for (const std::string& a : args) cmd += L" \"" + widen(a) + L"\"";
    std::vector<wchar_t> buf(cmd.begin(), cmd.end());
    buf.push_back(L'\0');
    STARTUPINFOW si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi;
    ZeroMemory(&pi, sizeof pi);
    // Suspended until it sits in its job, so that no child escapes it.
    if (!CreateProcessW(nullptr, buf.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr,
                        nullptr, &si, &pi))
        return false;
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
        ZeroMemory(&limits, sizeof limits);
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
            !AssignProcessToJobObject(job, pi.hProcess)) {
            CloseHandle(job);
            job = nullptr;
        }
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    out = new BrowserProc;
    out->process = pi.hProcess;
    out->job = job;
    out->pid = pi.dwProcessId;
    pid = pi.dwProcessId;
    return true;
}

bool browser_running(BrowserProc* p) {
    return p && p->process && WaitForSingleObject(p->process, 0) == WAIT_TIMEOUT;
}

void end_browser(BrowserProc*& p, int32_t wait_ms) {
    if (!p) return;
    if (p->job) {
        TerminateJobObject(p->job, 0);
    } else {
        end_tree(p->pid, creation_time(p->process));
    }
    TerminateProcess(p->process, 0);
    WaitForSingleObject(p->process, static_cast<DWORD>(wait_ms > 0 ? wait_ms : 0));
    if (p->job) CloseHandle(p->job);
    CloseHandle(p->process);
    delete p;
    p = nullptr;
}

bool browser_needs_no_sandbox() { return false; }

// The kill-on-close job ends a host's browsers with the host, so no browser
// of an earlier host can still hold a profile folder here.
int32_t end_browsers_of_profile(const std::string&, int32_t) { return 0; }

const char* no_sound_log_line() { return "webb: inget ljud (kräver Windows 10 build 20348 eller senare)"; }

}  // namespace mv
