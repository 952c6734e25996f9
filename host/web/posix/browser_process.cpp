// Starting and ending the browser on Linux: the browser runs in a process
// group of its own with no inherited descriptors and its output discarded;
// ending it kills the group and every descendant that left the group.
#include "host/web/browser.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <map>

#include "host/util.h"

extern char** environ;

namespace mv {

struct BrowserProc {
    pid_t pid = -1;
    bool reaped = false;
};

namespace {

bool is_executable_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Parent pid, state and start time (clock ticks since boot) of one process
// from /proc/<pid>/stat; false when it is gone.
struct ProcStat {
    pid_t ppid = 0;
    char state = '?';
    unsigned long long start = 0;
};

bool read_stat(pid_t pid, ProcStat& out) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    std::FILE* f = std::fopen(path, "r");
    if (!f) return false;
    char buf[1024];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // The command name may hold spaces and parentheses: fields follow the last ')'.
    char* p = nullptr;
    for (char* q = buf; *q; q++)
        if (*q == ')') p = q;
    if (!p) return false;
    int ppid = 0;
    // state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt
    // utime stime cutime cstime priority nice num_threads itrealvalue starttime
    if (std::sscanf(p + 1, " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                    &out.state, &ppid, &out.start) != 3)
        return false;
    out.ppid = ppid;
    return true;
}

// Every living descendant of root with its start time, found by walking the
// parent links of all processes.
std::map<pid_t, unsigned long long> descendants(pid_t root) {
    std::map<pid_t, ProcStat> all;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            char* end = nullptr;
            const long pid = std::strtol(e->d_name, &end, 10);
            ProcStat st;
            if (pid > 0 && *end == 0 && read_stat(static_cast<pid_t>(pid), st)) all[static_cast<pid_t>(pid)] = st;
        }
        closedir(d);
    }
    std::map<pid_t, unsigned long long> found;
    bool grew = true;
    while (grew) {
        grew = false;
        for (const auto& [pid, st] : all) {
            if (found.count(pid) || st.state == 'Z') continue;
            if (st.ppid == root || found.count(st.ppid)) {
                found[pid] = st.start;
                grew = true;
            }
        }
    }
    return found;
}

// True while the process exists with this start time and is not a zombie.
bool still_alive(pid_t pid, unsigned long long start) {
    ProcStat st;
    return read_stat(pid, st) && st.start == start && st.state != 'Z';
}

}  // namespace

std::string find_browser(const std::string& configured) {
    const char* path = std::getenv("PATH");
    return find_browser_posix(configured, path ? path : "", is_executable_file);
}

bool launch_hidden(BrowserProc*& out, uint32_t& pid, const std::string& path, const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Descriptors opened without close-on-exec elsewhere in the host must
    // not reach the browser.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Its own process group, so that it and its children end together; the
    // signal state of the host (an ignored SIGPIPE) is not passed on.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    const int rc = posix_spawn(&child, path.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;
    out = new BrowserProc;
    out->pid = child;
    pid = static_cast<uint32_t>(child);
    return true;
}

bool browser_running(BrowserProc* p) {
    if (!p || p->reaped) return false;
    int status = 0;
    const pid_t r = waitpid(p->pid, &status, WNOHANG);
    if (r == 0) return true;
    p->reaped = true;  // ended (r == pid) or not ours to wait for (-1)
    return false;
}

void end_browser(BrowserProc*& p, int32_t wait_ms) {
    if (!p) return;
    // Children that made a group or session of their own are found through
    // their parent links before the main process dies and they are orphaned.
    const auto tree = p->reaped ? std::map<pid_t, unsigned long long>() : descendants(p->pid);
    if (!p->reaped) kill(-p->pid, SIGKILL);
    for (const auto& [pid, start] : tree)
        if (still_alive(pid, start)) kill(pid, SIGKILL);
    const uint64_t deadline = now_ms() + static_cast<uint64_t>(wait_ms > 0 ? wait_ms : 0);
    for (;;) {
        browser_running(p);
        bool left = !p->reaped;
        for (const auto& [pid, start] : tree) left = left || still_alive(pid, start);
        if (!left || now_ms() >= deadline) break;
        sleep_ms(5);
    }
    delete p;
    p = nullptr;
}

bool browser_needs_no_sandbox() { return geteuid() == 0; }

}  // namespace mv
