// Finding the browser (the Windows and Linux search rules on fake file
// lists), and on POSIX starting a real process tree hidden and ending all of
// it. The Windows start and end run under Wine in tests/win/.
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "host/web/browser.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <thread>

#include "host/util.h"
#include "support/temp_dir.h"
#endif

namespace {

// Suffixes the search appends to each folder variable's value to build a candidate path.
const char* const kChrome = "\\Google\\Chrome\\Application\\chrome.exe";
const char* const kEdge = "\\Microsoft\\Edge\\Application\\msedge.exe";

// The expected order, read from the cases: a configured path that exists wins. Then come Chrome
// under ProgramFiles, ProgramFiles(x86) and LOCALAPPDATA, then Edge under ProgramFiles(x86) and
// last ProgramFiles. An empty result means nothing was found.
TEST(FindBrowserWindows, ChromeBeforeEdgeInTheFixedFolderOrder) {
    const std::map<std::string, std::string> standard_env = {
        {"ProgramFiles", "C:\\Program Files"},
        {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
        {"LOCALAPPDATA", "C:\\Users\\anna\\AppData\\Local"},
    };
    const std::string pf = "C:\\Program Files", x86 = "C:\\Program Files (x86)",
                      local = "C:\\Users\\anna\\AppData\\Local";
    struct Case {
        const char* name;
        std::string configured;
        std::map<std::string, std::string> env;
        std::set<std::string> files;
        std::string expected;
    } cases[] = {
        {"configured and present", "D:\\b\\chrome.exe", standard_env, {"D:\\b\\chrome.exe", pf + kChrome},
         "D:\\b\\chrome.exe"},
        {"configured but missing: the search runs", "D:\\b\\gone.exe", standard_env, {x86 + kEdge}, x86 + kEdge},
        {"empty configuration: the search runs", "", standard_env, {pf + kChrome}, pf + kChrome},
        {"Chrome under ProgramFiles beats Edge", "", standard_env, {x86 + kEdge, pf + kEdge, pf + kChrome},
         pf + kChrome},
        {"Chrome under ProgramFiles(x86) next", "", standard_env, {x86 + kChrome, local + kChrome}, x86 + kChrome},
        {"Chrome only under LOCALAPPDATA beats Edge", "", standard_env, {local + kChrome, x86 + kEdge},
         local + kChrome},
        {"Edge under ProgramFiles(x86) before ProgramFiles", "", standard_env, {pf + kEdge, x86 + kEdge},
         x86 + kEdge},
        {"Edge under ProgramFiles last", "", standard_env, {pf + kEdge}, pf + kEdge},
        {"nothing installed", "", standard_env, {}, ""},
        {"unset variables are skipped", "", {{"LOCALAPPDATA", local}}, {local + kChrome}, local + kChrome},
        {"empty variables give no relative candidate", "", {{"ProgramFiles", ""}, {"ProgramFiles(x86)", x86}},
         {std::string(kChrome), x86 + kEdge}, x86 + kEdge},
        {"no environment at all", "", {}, {std::string(kChrome), std::string(kEdge)}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stands in for the environment. A name missing from the case's map reads as unset
        // (false). An entry with an empty value is set but empty, and the search must not turn it
        // into a bare relative path such as "\Google\Chrome\Application\chrome.exe".
        auto get_env = [&](const char* name, std::string& value) {
            auto it = c.env.find(name);
            if (it == c.env.end()) return false;
            value = it->second;
            return true;
        };
        // Only the paths listed in the case exist, so no real disk is touched.
        auto exists = [&](const std::string& path) { return c.files.count(path) > 0; };
        EXPECT_EQ(mv::find_browser_windows(c.configured, get_env, exists), c.expected);
    }
}

// Read from the cases: each name is looked for in every PATH folder before the next name is tried,
// chromium first. A trailing slash gives no doubled separator. Empty PATH entries are skipped
// rather than read as the current folder or the root, so "chromium" and "/chromium" are never
// taken.
TEST(FindBrowserPosix, ConfiguredPathElseTheUsualNamesOnPath) {
    struct Case {
        const char* name;
        std::string configured;
        std::string path;
        std::set<std::string> files;
        std::string expected;
    } cases[] = {
        {"configured and present", "/opt/b/chrome", "/usr/bin", {"/opt/b/chrome", "/usr/bin/chromium"},
         "/opt/b/chrome"},
        {"configured but missing", "/opt/b/gone", "/usr/bin", {"/usr/bin/chromium"}, "/usr/bin/chromium"},
        {"first folder on PATH wins for one name", "", "/usr/local/bin:/usr/bin",
         {"/usr/bin/chromium", "/usr/local/bin/chromium"}, "/usr/local/bin/chromium"},
        {"chromium before other names", "", "/a:/b", {"/a/google-chrome", "/b/chromium"}, "/b/chromium"},
        {"other names", "", "/a", {"/a/google-chrome-stable"}, "/a/google-chrome-stable"},
        {"trailing slash", "", "/a/", {"/a/chromium-browser"}, "/a/chromium-browser"},
        {"empty entries are not the current folder", "", ":/a::", {"chromium", "/chromium", "/a/microsoft-edge"},
         "/a/microsoft-edge"},
        {"nothing", "", "/usr/bin", {}, ""},
        {"no PATH", "", "", {"chromium", "/chromium"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto exists = [&](const std::string& path) { return c.files.count(path) > 0; };
        EXPECT_EQ(mv::find_browser_posix(c.configured, c.path, exists), c.expected);
    }
}

#ifndef _WIN32

// Processes whose process group is pgid, or whose parent chain leads to root,
// that are neither gone nor zombies.
std::set<int> living(int pgid, const std::set<int>& also) {
    std::set<int> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        // Entries of /proc that are not numbers, such as "self", give 0 here and are skipped.
        const int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream f("/proc/" + std::string(e->d_name) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // The command name in parentheses may itself hold spaces or ')', so the fields are read
        // after the last ')'.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = '?';
        int ppid = 0, group = 0;
        // After the name come the state, the parent pid and the process group, in that order.
        if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &group) != 3) continue;
        // A zombie has ended but keeps its /proc entry until it is reaped, so it does not count as
        // living.
        if (state == 'Z') continue;
        if (group == pgid || also.count(pid)) out.insert(pid);
    }
    closedir(d);
    return out;
}

// The pids a shell wrote into a file, once there are count of them.
std::set<int> read_pids(const std::string& file, size_t count) {
    // Polls for about 5 s (500 × 10 ms) and rereads the whole file each time, because the shell
    // appends one line per pid. An empty set means the count was never reached.
    for (int i = 0; i < 500; i++) {
        std::ifstream f(file);
        std::set<int> pids;
        int pid;
        while (f >> pid) pids.insert(pid);
        if (pids.size() >= count) return pids;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

// A shell standing in for the browser: two children in its group, one that
// left it for a session of its own, each writing its pid.
TEST(BrowserProcess, EndingTakesTheWholeTreeAlsoChildrenThatLeftTheGroup) {
    mvtest::TempDir tmp("mv-browsertest-");
    ASSERT_FALSE(tmp.path().empty());
    const std::string pids_file = tmp.path() + "/pids";
    // The two background sleeps stay in the shell's group. setsid gives the third a session and
    // group of its own, so only its written pid ($$ of the inner shell, kept by exec) lets the
    // check find it. The final wait keeps the shell itself alive.
    const std::string script = "sleep 60 & echo $! >> " + pids_file + "; sleep 60 & echo $! >> " + pids_file +
                               "; setsid sh -c 'echo $$ >> " + pids_file + "; exec sleep 60' & wait";
    mv::BrowserProc* proc = nullptr;
    uint32_t pid = 0;
    ASSERT_TRUE(mv::launch_hidden(proc, pid, "/bin/sh", {"-c", script}));
    ASSERT_NE(proc, nullptr);
    ASSERT_GT(pid, 0u);
    // A process leads its group when its group id equals its pid.
    EXPECT_EQ(getpgid(static_cast<pid_t>(pid)), static_cast<pid_t>(pid));  // a group of its own
    const std::set<int> children = read_pids(pids_file, 3);
    ASSERT_EQ(children.size(), 3u);
    EXPECT_TRUE(mv::browser_running(proc));
    // Four: the shell plus its three sleeping children.
    EXPECT_EQ(living(static_cast<int>(pid), children).size(), 4u);

    const uint64_t start = mv::now_ms();
    mv::end_browser(proc, 3000);
    EXPECT_EQ(proc, nullptr);
    // The whole tree must be gone before the 3000 ms limit passes.
    EXPECT_LT(mv::now_ms() - start, 3000u);
    // The same query as before, now expected empty: neither the group nor the child in its own
    // session survives.
    EXPECT_TRUE(living(static_cast<int>(pid), children).empty());
}

TEST(BrowserProcess, StartsWithoutTheHostsDescriptorsAndWithSilentOutput) {
    int leak[2];
    // If the start kept descriptors the child inherits, both ends of this pipe would show in its
    // fd list below.
    ASSERT_EQ(pipe(leak), 0);  // deliberately without close-on-exec
    mv::BrowserProc* proc = nullptr;
    uint32_t pid = 0;
    ASSERT_TRUE(mv::launch_hidden(proc, pid, "/bin/sleep", {"30"}));
    // Once the program sleeps, its loader has closed what it opened.
    const std::string proc_dir = "/proc/" + std::to_string(pid);
    // Waits up to about 2 s (400 × 5 ms) until /proc names sleep as the executable and the process
    // is in state S. By then the exec has happened, so the list below is the program's own.
    for (int i = 0; i < 400; i++) {
        char exe[256] = {0};
        const ssize_t n = readlink((proc_dir + "/exe").c_str(), exe, sizeof exe - 1);
        std::ifstream f(proc_dir + "/stat");
        std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const size_t close_paren = stat.rfind(')');
        // In /proc/<pid>/stat the state follows the last ')' after one space; a short or
        // unreadable file gives '?'.
        const char state = close_paren != std::string::npos && close_paren + 2 < stat.size() ? stat[close_paren + 2] : '?';
        if (n > 0 && std::string(exe, static_cast<size_t>(n)).find("sleep") != std::string::npos && state == 'S') break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::map<std::string, std::string> targets;
    // Records the link target of each open descriptor, keyed by its number. An unreadable link is
    // recorded as empty so it still counts as an extra entry.
    if (DIR* d = opendir((proc_dir + "/fd").c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            char target[256] = {0};
            const ssize_t n = readlink((proc_dir + "/fd/" + e->d_name).c_str(), target, sizeof target - 1);
            targets[e->d_name] = n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
        }
        closedir(d);
    }
    // The pipe is closed only after the listing, so it was open in the test while the child was
    // examined.
    close(leak[0]);
    close(leak[1]);
    // Exactly standard input, output and error, each on /dev/null, and nothing else.
    std::map<std::string, std::string> expected = {{"0", "/dev/null"}, {"1", "/dev/null"}, {"2", "/dev/null"}};
    EXPECT_EQ(targets, expected);
    mv::end_browser(proc, 3000);
    EXPECT_FALSE(mv::browser_running(proc));  // null after the end
}

TEST(BrowserProcess, RunningTurnsFalseWhenTheProgramEndsByItself) {
    mv::BrowserProc* proc = nullptr;
    uint32_t pid = 0;
    ASSERT_TRUE(mv::launch_hidden(proc, pid, "/bin/sh", {"-c", "exit 3"}));
    bool ended = false;
    // Polls for up to about 5 s; the shell exits at once with code 3.
    for (int i = 0; i < 500 && !ended; i++) {
        ended = !mv::browser_running(proc);
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended);
    EXPECT_FALSE(mv::browser_running(proc));  // asking again stays false
    mv::end_browser(proc, 1000);
    EXPECT_EQ(proc, nullptr);
    // end_browser gets a null record here and must not fail.
    mv::end_browser(proc, 1000);  // null does nothing
}

TEST(BrowserProcess, AProgramThatCannotStartLeavesTheRecordUntouched) {
    // A missing file, a plain file that is not executable, and a folder.
    for (const char* path : {"/nonexistent/chromium", "/etc/hostname", "/tmp"}) {
        SCOPED_TRACE(path);
        mv::BrowserProc* proc = nullptr;
        // 77 is an arbitrary value that a failed start must leave as it was.
        uint32_t pid = 77;
        EXPECT_FALSE(mv::launch_hidden(proc, pid, path, {"--headless=new"}));
        EXPECT_EQ(proc, nullptr);
        EXPECT_EQ(pid, 77u);
    }
}

TEST(BrowserProcess, NoSandboxIsNeededOnlyAsRoot) {
    // Expected true exactly when the effective user is root.
    EXPECT_EQ(mv::browser_needs_no_sandbox(), geteuid() == 0);
}

TEST(BrowserProcess, FindBrowserTakesOnlyExecutableFiles) {
    mvtest::TempDir tmp("mv-browsertest-");
    const std::string dir = tmp.path();
    ASSERT_FALSE(dir.empty());
    const std::string plain = dir + "/plain", program = dir + "/program";
    std::ofstream(plain) << "x";
    std::ofstream(program) << "#!/bin/sh\n";
    // ofstream creates files without execute bits, so after this chmod only program is executable.
    chmod(program.c_str(), 0755);
    EXPECT_EQ(mv::find_browser(program), program);
    // Only inequality is checked: when the given path is refused, the search may still find a
    // browser installed on this machine.
    EXPECT_NE(mv::find_browser(plain), plain);
    EXPECT_NE(mv::find_browser(dir), dir);
}

#endif

}  // namespace
