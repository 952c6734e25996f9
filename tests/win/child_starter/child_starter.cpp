// A small stand-in for the browser in the Windows tests of starting and
// ending a process tree. Modes (first argument):
//   parent       starts this program again as "child", then waits
//   child        waits
//   args FILE    writes its other arguments, one per line in UTF-8, to FILE
//   exit         ends at once with code 3
// Waiting lasts at most two minutes, so nothing outlives a failed test long.
#include <windows.h>

#include <string>

namespace {

std::string narrow(const wchar_t* w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, nullptr, nullptr);
    return s;
}

int start_child() {
    wchar_t self[MAX_PATH];
    if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return 1;
    std::wstring cmd = L"\"" + std::wstring(self) + L"\" child";
    STARTUPINFOW si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        return 1;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    Sleep(120000);
    return 0;
}

int write_args(int argc, wchar_t** argv) {
    HANDLE f = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 1;
    for (int i = 3; i < argc; i++) {
        const std::string line = narrow(argv[i]) + "\n";
        DWORD written = 0;
        WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    CloseHandle(f);
    return 0;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 2) return 2;
    const std::wstring mode = argv[1];
    if (mode == L"parent") return start_child();
    if (mode == L"child") {
        Sleep(120000);
        return 0;
    }
    if (mode == L"args" && argc >= 3) return write_args(argc, argv);
    if (mode == L"exit") return 3;
    return 2;
}
