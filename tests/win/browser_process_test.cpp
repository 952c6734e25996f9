// Starting and ending the browser on Windows, under Wine, with a program of
// our own in its place: it starts without a window, gets its arguments
// intact, and ending it also ends the child it started.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "host/web/browser.h"

namespace {

// The stand-in program, built beside this test.
std::string starter_path() {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring dir(self, n);
    dir = dir.substr(0, dir.find_last_of(L"\\/") + 1) + L"mv_child_starter.exe";
    char out[MAX_PATH * 3];
    const int m = WideCharToMultiByte(CP_UTF8, 0, dir.c_str(), -1, out, sizeof out, nullptr, nullptr);
    return m > 0 ? std::string(out) : std::string();
}

// The id of a stand-in whose parent is parent; 0 when there is none yet.
// (A console helper that the system starts for a program without a window
// is a child too, and is not the one to look for.)
DWORD child_of(DWORD parent) {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W e;
    e.dwSize = sizeof e;
    DWORD found = 0;
    for (BOOL ok = Process32FirstW(snap, &e); ok && !found; ok = Process32NextW(snap, &e))
        if (e.th32ParentProcessID == parent && e.th32ProcessID != parent &&
            lstrcmpiW(e.szExeFile, L"mv_child_starter.exe") == 0)
            found = e.th32ProcessID;
    CloseHandle(snap);
    return found;
}

TEST(BrowserProcessWin, EndingTheBrowserEndsItsChildToo) {
    const std::string starter = starter_path();
    ASSERT_EQ(GetFileAttributesA(starter.c_str()) == INVALID_FILE_ATTRIBUTES, false) << starter;
    mv::BrowserProc* proc = nullptr;
    uint32_t pid = 0;
    ASSERT_TRUE(mv::launch_hidden(proc, pid, starter, {"parent"}));
    ASSERT_NE(proc, nullptr);
    HANDLE main = OpenProcess(SYNCHRONIZE, FALSE, pid);
    ASSERT_NE(main, nullptr);
    DWORD child_pid = 0;
    for (int i = 0; i < 200 && !child_pid; i++) {
        child_pid = child_of(pid);
        if (!child_pid) Sleep(50);
    }
    ASSERT_NE(child_pid, 0u) << "the stand-in never started its child";
    HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, child_pid);
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(mv::browser_running(proc));
    EXPECT_EQ(WaitForSingleObject(child, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    mv::end_browser(proc, 3000);
    EXPECT_EQ(proc, nullptr);
    EXPECT_EQ(WaitForSingleObject(main, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(child, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(child);
    CloseHandle(main);
}

TEST(BrowserProcessWin, ArgumentsArriveAsGivenInUtf8) {
    const std::string out_file = "mv_browser_args.txt";
    DeleteFileA(out_file.c_str());
    const std::vector<std::string> args = {"args", out_file, "--user-data-dir=C:\\Data\\Morvalix\\webb\\Anna_s_PC",
                                           "--window-size=1024,768", "--disable-features=Translate,MediaRouter",
                                           "sm\xC3\xB6rg\xC3\xA5sbord", "about:blank"};
    mv::BrowserProc* proc = nullptr;
    uint32_t pid = 0;
    ASSERT_TRUE(mv::launch_hidden(proc, pid, starter_path(), args));
    for (int i = 0; i < 200 && mv::browser_running(proc); i++) Sleep(25);
    EXPECT_FALSE(mv::browser_running(proc));
    mv::end_browser(proc, 1000);
    std::ifstream f(out_file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string expected;
    for (size_t i = 2; i < args.size(); i++) expected += args[i] + "\n";
    EXPECT_EQ(text, expected);
    f.close();
    DeleteFileA(out_file.c_str());
}

TEST(BrowserProcessWin, RunningTurnsFalseWhenTheProgramEnds) {
    mv::BrowserProc* proc = nullptr;
    uint32_t pid = 0;
    ASSERT_TRUE(mv::launch_hidden(proc, pid, starter_path(), {"exit"}));
    bool ended = false;
    for (int i = 0; i < 200 && !ended; i++) {
        ended = !mv::browser_running(proc);
        if (!ended) Sleep(25);
    }
    EXPECT_TRUE(ended);
    mv::end_browser(proc, 1000);
    EXPECT_EQ(proc, nullptr);
    EXPECT_FALSE(mv::browser_running(proc));
}

TEST(BrowserProcessWin, AMissingProgramLeavesTheRecordUntouched) {
    mv::BrowserProc* proc = nullptr;
    uint32_t pid = 42;
    EXPECT_FALSE(mv::launch_hidden(proc, pid, "C:\\nowhere\\chrome.exe", {"--headless=new"}));
    EXPECT_EQ(proc, nullptr);
    EXPECT_EQ(pid, 42u);
    EXPECT_FALSE(mv::browser_needs_no_sandbox());
}

}  // namespace
