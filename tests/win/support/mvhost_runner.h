// End-to-end helpers for Windows tests under Wine: MVHOST.exe started with a
// temporary ini file on a free port, its log read as it comes; the project's
// test program; processes started and watched by id; Wine paths.
//
// MVHOST_EXE and MV_TESTPROG_EXE are the build tree's programs (set by CMake
// as host paths; win_path turns them into Windows paths).
#ifndef MV_TESTS_WIN_SUPPORT_MVHOST_RUNNER_H
#define MV_TESTS_WIN_SUPPORT_MVHOST_RUNNER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace mvtest {

// A host path ("/a/b") as Wine's Windows path ("Z:\a\b"); others unchanged.
std::string win_path(const std::string& path);
std::string mvhost_exe();    // MVHOST.exe of this build tree, as a Windows path
std::string testprog_exe();  // the test program, as a Windows path
// A fresh empty folder under the temporary folder.
std::string make_temp_dir();
std::string read_file(const std::string& path);

// From now on every process started here runs on a Wine virtual desktop of
// that name and size, whose background has the given colour (Wine's screen
// copies show only Wine's own windows unless they sit on a virtual desktop).
bool use_test_desktop(const std::string& name, int width, int height, int r, int g, int b);

// Process helpers by id.
bool process_running(uint32_t pid);
bool wait_process_gone(uint32_t pid, int timeout_ms);
void end_process(uint32_t pid);
// Starts a command line (UTF-8); its process id, or 0.
uint32_t start_process(const std::string& command_line);

class MvhostRunner {
public:
    MvhostRunner() = default;
    ~MvhostRunner();
    MvhostRunner(const MvhostRunner&) = delete;
    MvhostRunner& operator=(const MvhostRunner&) = delete;

    // Writes ini_text (after a "[server]" section with the port) to
    // mvhost.ini in a fresh folder, starts MVHOST.exe with "-c" that file
    // and waits for it to listen.
    bool start(const std::string& apps_ini, int timeout_ms = 20000);
    void stop();
    int port() const { return port_; }
    const std::string& dir() const { return dir_; }
    uint32_t pid() const { return pid_; }

    std::string output();
    bool wait_output(const std::string& needle, int timeout_ms, int count = 1);
    int count_output(const std::string& needle);

private:
    void reader();
    void* process_ = nullptr;
    void* pipe_ = nullptr;
    uint32_t pid_ = 0;
    int port_ = 0;
    std::string dir_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string out_;
    std::atomic<bool> stop_reader_{false};
    std::thread reader_;
};

}  // namespace mvtest

#endif
