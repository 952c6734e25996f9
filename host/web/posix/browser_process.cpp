// Starting and ending the browser on Linux: the browser runs in a process
// group of its own with no inherited descriptors and its output discarded;
// ending it kills the group and every descendant that left the group. The
// browser dies with the host: it is forked by a thread that lives as long as
// the process and asks for SIGKILL when that thread ends, so a host that is
// killed or crashes takes its browsers along (their helpers end with them).
#include "host/web/browser.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <mutex>
#include <set>
#include <thread>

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

namespace {

// One start request for the launcher thread.
struct LaunchJob {
    const char* path = nullptr;
    char* const* argv = nullptr;
    pid_t pid = -1;  // the started child, -1 when it could not start
    bool done = false;
};

// The launcher: one detached thread, started on first use and never ended,
// so that the parent-death signal of the browsers fires only when the whole
// process ends. Its state is never freed: the thread may still wait on it
// while the process exits.
struct Launcher {
    std::mutex mutex;
    std::condition_variable cv;
    LaunchJob* job = nullptr;
};

// Between fork and exec only async-signal-safe calls.
[[noreturn]] void exec_child(const LaunchJob& job, pid_t host, int error_fd) {
    // Ends the browser with the launcher thread, that is with the host. The
    // host may have died before the request took effect: then nobody would
    // send the signal, so the child gives up.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != host) _exit(127);
    setpgid(0, 0);
    // The host's blocked stop signals and ignored SIGPIPE are not passed on.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &dfl, nullptr);
    const int null_in = open("/dev/null", O_RDONLY);
    const int null_out = open("/dev/null", O_WRONLY);
    if (null_in < 0 || null_out < 0) _exit(127);
    dup2(null_in, 0);
    dup2(null_out, 1);
    dup2(null_out, 2);
    // Descriptors opened without close-on-exec elsewhere in the host must
    // not reach the browser; the error pipe is close-on-exec already.
    if (error_fd > 3) close_range(3, static_cast<unsigned>(error_fd - 1), 0);
    if (close_range(static_cast<unsigned>(error_fd + 1), ~0U, 0) != 0)
        for (int fd = error_fd + 1; fd < 65536; ++fd) close(fd);
    execve(job.path, job.argv, environ);
    const int err = errno;
    (void)!write(error_fd, &err, sizeof err);
    _exit(127);
}

// Forks and execs on the launcher thread; the child's exec result comes back
// through a close-on-exec pipe (no bytes: the exec succeeded).
pid_t fork_browser(const LaunchJob& job) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t host = getpid();
    const pid_t child = fork();
    if (child == 0) exec_child(job, host, fds[1]);
    close(fds[1]);
    if (child < 0) {
        close(fds[0]);
        return -1;
    }
    int err = 0;
    ssize_t n;
    do {
        n = read(fds[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    close(fds[0]);
    if (n == 0) return child;
    int status = 0;
    waitpid(child, &status, 0);
    return -1;
}

Launcher& launcher() {
    static Launcher* l = [] {
        auto* made = new Launcher;
        std::thread([made] {
            // Named so that it can be told apart from threads that must end.
            prctl(PR_SET_NAME, "mv-launcher");
            std::unique_lock<std::mutex> lock(made->mutex);
            for (;;) {
                made->cv.wait(lock, [made] { return made->job != nullptr; });
                LaunchJob* job = made->job;
                made->job = nullptr;
                job->pid = fork_browser(*job);
                job->done = true;
                made->cv.notify_all();
            }
        }).detach();
        return made;
    }();
    return *l;
}

}  // namespace

bool launch_hidden(BrowserProc*& out, uint32_t& pid, const std::string& path, const std::vector<std::string>& args) {
    // Everything the child needs is built here, before the fork.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    LaunchJob job;
    job.path = path.c_str();
    job.argv = argv.data();
    Launcher& l = launcher();
    {
        std::unique_lock<std::mutex> lock(l.mutex);
        // One job at a time: wait for the slot, then for the answer.
        l.cv.wait(lock, [&] { return l.job == nullptr; });
        l.job = &job;
        l.cv.notify_all();
        l.cv.wait(lock, [&] { return job.done; });
    }
    if (job.pid < 0) return false;
    out = new BrowserProc;
    out->pid = job.pid;
    pid = static_cast<uint32_t>(job.pid);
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

namespace {

// True when the process's command line has exactly this argument.
bool has_argument(pid_t pid, const std::string& wanted) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/cmdline", static_cast<int>(pid));
    std::FILE* f = std::fopen(path, "r");
    if (!f) return false;
    std::string cmd;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) cmd.append(buf, n);
    std::fclose(f);
    for (size_t at = 0; at < cmd.size();) {
        const size_t end = cmd.find('\0', at);
        const size_t len = (end == std::string::npos ? cmd.size() : end) - at;
        if (cmd.compare(at, len, wanted) == 0) return true;
        at += len + 1;
    }
    return false;
}

}  // namespace

int32_t end_browsers_of_profile(const std::string& profile_dir, int32_t wait_ms) {
    // Every browser process of the profile (the main one, its zygotes and
    // renderers) names the folder on its command line; their descendants
    // end too. Never this process.
    const std::string wanted = "--user-data-dir=" + profile_dir;
    std::map<pid_t, unsigned long long> doomed;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            char* end = nullptr;
            const long pid = std::strtol(e->d_name, &end, 10);
            if (pid <= 0 || *end != 0 || pid == getpid()) continue;
            ProcStat st;
            if (has_argument(static_cast<pid_t>(pid), wanted) && read_stat(static_cast<pid_t>(pid), st) &&
                st.state != 'Z')
                doomed[static_cast<pid_t>(pid)] = st.start;
        }
        closedir(d);
    }
    if (doomed.empty()) return 0;
    const auto roots = doomed;
    for (const auto& [pid, start] : roots)
        for (const auto& child : descendants(pid)) doomed.insert(child);
    for (const auto& [pid, start] : doomed)
        if (still_alive(pid, start)) kill(pid, SIGKILL);
    const uint64_t deadline = now_ms() + static_cast<uint64_t>(wait_ms > 0 ? wait_ms : 0);
    for (;;) {
        bool left = false;
        for (const auto& [pid, start] : doomed) left = left || still_alive(pid, start);
        if (!left || now_ms() >= deadline) break;
        sleep_ms(5);
    }
    return static_cast<int32_t>(roots.size());
}

const char* no_sound_log_line() { return "webb: inget ljud (Linux-värden har inget ljud för webbkällan)"; }

}  // namespace mv
