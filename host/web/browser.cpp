// The browser search rules, as pure functions over an environment lookup and
// a file test, so that both platforms' rules are tested on any platform.
#include "host/web/browser.h"

namespace mv {

std::string find_browser_windows(const std::string& configured,
                                 const std::function<bool(const char*, std::string&)>& get_env,
                                 const std::function<bool(const std::string&)>& exists) {
    if (!configured.empty() && exists(configured)) return configured;
    static const char* const kChrome = "\\Google\\Chrome\\Application\\chrome.exe";
    static const char* const kEdge = "\\Microsoft\\Edge\\Application\\msedge.exe";
    struct Place {
        const char* var;
        const char* tail;
    };
    // Chrome wins over Edge; within each, the machine-wide folders first.
    static const Place kPlaces[] = {
        {"ProgramFiles", kChrome},      {"ProgramFiles(x86)", kChrome}, {"LOCALAPPDATA", kChrome},
        {"ProgramFiles(x86)", kEdge},   {"ProgramFiles", kEdge},
    };
    for (const Place& place : kPlaces) {
        std::string value;
        if (!get_env(place.var, value) || value.empty()) continue;
        const std::string candidate = value + place.tail;
        if (exists(candidate)) return candidate;
    }
    return "";
}

std::string find_browser_posix(const std::string& configured, const std::string& path_var,
                               const std::function<bool(const std::string&)>& exists) {
    if (!configured.empty() && exists(configured)) return configured;
    static const char* const kNames[] = {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable",
                                         "microsoft-edge"};
    for (const char* name : kNames) {
        size_t start = 0;
        while (start <= path_var.size()) {
            size_t end = path_var.find(':', start);
            if (end == std::string::npos) end = path_var.size();
            const std::string dir = path_var.substr(start, end - start);
            // An empty entry would mean the current folder: never look there.
            if (!dir.empty()) {
                const std::string candidate = dir + (dir.back() == '/' ? "" : "/") + name;
                if (exists(candidate)) return candidate;
            }
            start = end + 1;
        }
    }
    return "";
}

}  // namespace mv
