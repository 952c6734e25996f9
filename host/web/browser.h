// Finding, starting and ending the headless browser of a web source.
// Portable declarations; the process calls live in host/web/posix/ and
// host/web/win/ (browser_process.cpp), chosen by the build.
#ifndef MV_HOST_WEB_BROWSER_H
#define MV_HOST_WEB_BROWSER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mv {

// The browser to start: the configured path when it exists; else the
// platform's search (Windows: Chrome in ProgramFiles, ProgramFiles(x86),
// LOCALAPPDATA, then Edge in ProgramFiles(x86), ProgramFiles; Linux:
// chromium and the usual names on PATH). "" when none.
std::string find_browser(const std::string& configured);

// The Windows search rules as a pure function over an environment lookup
// (true with the value when the variable is set) and a file test.
std::string find_browser_windows(const std::string& configured,
                                 const std::function<bool(const char*, std::string&)>& get_env,
                                 const std::function<bool(const std::string&)>& exists);

// The Linux search as a pure function: the configured path when it exists,
// else the first of the usual program names found in the folders of path_var
// (a PATH value, ':'-separated; empty entries are skipped). "" when none.
std::string find_browser_posix(const std::string& configured, const std::string& path_var,
                               const std::function<bool(const std::string&)>& exists);

// Platform record of a started browser: process handle or pid, and the job
// or process group that holds its children.
struct BrowserProc;

// Starts the program without a window (Windows: CREATE_NO_WINDOW, SW_HIDE,
// in a job that ends with it; POSIX: own process group, no inherited
// descriptors, stdout/stderr to /dev/null, killed when the host process
// ends). All texts UTF-8. On false, out and pid are left unchanged.
bool launch_hidden(BrowserProc*& out, uint32_t& pid, const std::string& path, const std::vector<std::string>& args);

// True while the started process runs (a wait of 0 ms). False for null.
bool browser_running(BrowserProc* p);

// Ends the process and its children, waits up to wait_ms for it, frees the
// record and sets p to null; null does nothing.
void end_browser(BrowserProc*& p, int32_t wait_ms);

// Ends every browser process still holding profile_dir (left by an earlier
// host that was killed or lost its power), found by the folder on its
// command line, never by program name; waits up to wait_ms for them to go.
// The number of such processes found (before their descendants).
int32_t end_browsers_of_profile(const std::string& profile_dir, int32_t wait_ms);

// The log line for a web source that runs without sound on this platform.
const char* no_sound_log_line();

// True where the browser refuses to start without --no-sandbox (running as
// root on Linux).
bool browser_needs_no_sandbox();

}  // namespace mv

#endif
