// The host's small services: log line format and cut, string helpers,
// folders and the data folder, file test, clock and sleep.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/util.h"

namespace fs = std::filesystem;

namespace {

// A fresh empty folder for one test, removed afterwards.
class TempDir {
public:
    // The random number from std::random_device goes into the folder name, so test processes
    // running side by side are unlikely to share a folder.
    TempDir() {
        std::random_device rd;
        path_ = fs::temp_directory_path() / ("mv_util_test_" + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        // The error_code overload of remove_all reports a failure through ec instead of throwing,
        // so the destructor cannot throw while a failed test unwinds.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Runs the test body with the current folder moved into a folder.
class InDir {
public:
    // The current folder is saved before it is changed, and the destructor puts it back. The
    // current folder belongs to the whole process, so every relative path in the test resolves
    // inside dir while this object lives.
    explicit InDir(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~InDir() { fs::current_path(old_); }

private:
    fs::path old_;
};

// A null value removes the variable. On Windows, _putenv_s with an empty string also removes it,
// so both branches treat null the same way.
void set_env(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value ? value : "");
#else
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

// Checks "[HH:MM:SS] " in front and a single line end behind; returns the text.
std::string text_of_line(const std::string& line) {
    // Twelve bytes are the least a valid line can hold: eleven for "[HH:MM:SS] " and one for the
    // line end. Returning early on shorter input keeps the indexing below in range.
    EXPECT_GE(line.size(), 12u);
    if (line.size() < 12) return std::string();
    EXPECT_EQ(line[0], '[');
    // Positions 1-2, 4-5 and 7-8 hold the hour, minute and second digit pairs.
    for (int i : {1, 2, 4, 5, 7, 8}) EXPECT_TRUE(line[i] >= '0' && line[i] <= '9') << line;
    EXPECT_EQ(line[3], ':');
    EXPECT_EQ(line[6], ':');
    EXPECT_EQ(line.substr(9, 2), "] ");
    EXPECT_EQ(line.back(), '\n');
    // The text starts after the eleven-byte stamp and leaves out the line end. For "[12:34:56]
    // hi\n" (14 bytes) this gives substr(11, 2), which is "hi".
    return line.substr(11, line.size() - 12);
}

// Each piece keeps its '\n' so that text_of_line can check it. Any tail after the last line end is
// not returned, and the test fails.
std::vector<std::string> split_lines(const std::string& out) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < out.size(); i++)
        if (out[i] == '\n') {
            lines.push_back(out.substr(start, i - start + 1));
            start = i + 1;
        }
    EXPECT_EQ(start, out.size()) << "output ends without a line end";
    return lines;
}

TEST(Log, OneStampedLinePerCall) {
    testing::internal::CaptureStdout();
    // The first call mixes format arguments with multi-byte UTF-8 text, which must come out
    // unchanged. The second call has no arguments at all.
    mv::log_msg("app %d: %s", 2, "Bild på skärm");
    mv::log_msg("utan argument");
    std::vector<std::string> lines = split_lines(testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(text_of_line(lines[0]), "app 2: Bild på skärm");
    EXPECT_EQ(text_of_line(lines[1]), "utan argument");
}

TEST(Log, LongTextIsCutTo2047Bytes) {
    // The 'y' at index 2046 and the 'z' at index 2047 mark the cut. A correct cut ends the text on
    // 'y', leaving exactly 2047 text bytes.
    std::string long_text(3000, 'x');
    long_text[2046] = 'y';  // last byte kept
    long_text[2047] = 'z';  // first byte cut
    testing::internal::CaptureStdout();
    mv::log_msg("%s", long_text.c_str());
    std::vector<std::string> lines = split_lines(testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(text_of_line(lines[0]), long_text.substr(0, 2047));
}

TEST(Log, LinesFromManyThreadsNeverMix) {
    constexpr int kThreads = 4, kLines = 200;
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([t] {
            // Each thread writes its own letter and its own length (100, 137, 174 or 211 bytes). A
            // line holding bytes from two writers then cannot match any expected line.
            std::string body(100 + t * 37, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; i++) mv::log_msg("%d %s", t, body.c_str());
        });
    for (auto& th : threads) th.join();
    std::vector<std::string> lines = split_lines(testing::internal::GetCapturedStdout());
    // Four threads of 200 lines each give 800 whole lines.
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    for (const std::string& line : lines) {
        std::string text = text_of_line(line);
        ASSERT_GE(text.size(), 2u);
        // The thread number fits in one digit because kThreads is below ten.
        int t = text[0] - '0';
        ASSERT_TRUE(t >= 0 && t < kThreads) << text;
        EXPECT_EQ(text, std::to_string(t) + " " + std::string(100 + t * 37, static_cast<char>('a' + t)));
    }
}

// Valid control code points are masked with one '?' per code point, so a two-byte C1 sequence
// becomes one '?'. Broken UTF-8 is masked one '?' per byte: the five-byte overlong case gives
// five, and the 3-byte surrogate plus the 4-byte value give seven.
TEST(Strings, LogSafeKeepsValidTextAndMasksControlsAndBrokenUtf8) {
    const struct {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"plain and Swedish text pass", "Månsken åäö € 😀", "Månsken åäö € 😀"},
        {"C0 controls and DEL", "a\nb\rc\x1b[2Jd\x7f", "a?b?c?[2Jd?"},
        {"C1 controls as UTF-8", "x\xC2\x9B" "31my\xC2\x85z\xC2\x80", "x?31my?z?"},
        {"U+00A0 right after the C1 range passes", "\xC2\xA0", "\xC2\xA0"},
        {"lone continuation and lead bytes", "\x80" "a\xC3", "?a?"},
        {"overlong encodings", "\xC0\x8A\xE0\x80\x8A", "?????"},
        {"surrogates and values past U+10FFFF", "\xED\xA0\x80\xF4\x90\x80\x80", "???????"},
        {"a sequence cut short", "\xE2\x82z", "??z"},
    };
    for (const auto& c : cases) EXPECT_EQ(mv::log_safe(c.in), c.out) << c.what;
}

// Only the two ends are trimmed, and inner runs of spaces stay as they are.
TEST(Strings, Trim) {
    const struct { std::string in, out; } cases[] = {
        {"\r\n\t a b \t", "a b"},
        {" \t\r\n \n", ""},
        {"", ""},
        {"x", "x"},
        {"\va\f", "\va\f"},  // only space, tab, CR and LF are blanks
        {"  inre  mellanrum ", "inre  mellanrum"},
    };
    for (const auto& c : cases) EXPECT_EQ(mv::trim(c.in), c.out) << "input: " << c.in;
}

// '@' and '[' sit on each side of A-Z, and '`' and '{' sit on each side of a-z. These cases catch
// range checks that are off by one.
TEST(Strings, ToLowerChangesAsciiLettersOnly) {
    const struct { std::string in, out; } cases[] = {
        {"Server", "server"},
        {"MAX_KLIENTER 16", "max_klienter 16"},
        {"\xC3\x85SA", "\xC3\x85sa"},  // Å keeps its two bytes
        {"@[`{", "@[`{"},              // the bytes around A-Z and a-z
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(mv::to_lower(c.in), c.out) << "input: " << c.in;
}

// The cut falls at the last separator, '\\' or '/', whichever comes later. A name with no
// separator gives "." and one under the root gives an empty string. A drive keeps no trailing
// backslash.
TEST(Folders, ParentDir) {
    const struct { std::string in, out; } cases[] = {
        {"C:\\host.exe", "C:"},
        {"host.exe", "."},
        {"C:\\Tools\\MVHOST.exe", "C:\\Tools"},
        {"/usr/local/bin/mvhost", "/usr/local/bin"},
        {"a\\b/c.exe", "a\\b"},
        {"/mvhost", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(mv::parent_dir(c.in), c.out) << "input: " << c.in;
}

TEST(Folders, ExeDirIsTheProgramsFolder) {
    std::string dir = mv::exe_dir();
    ASSERT_FALSE(dir.empty());
    EXPECT_NE(dir.back(), '/');
    EXPECT_NE(dir.back(), '\\');
    // u8path reads the returned string as UTF-8.
    EXPECT_TRUE(fs::is_directory(fs::u8path(dir))) << dir;
}

// make_dirs creates the prefix before each separator in turn. It ignores an empty path, an
// existing path and a trailing separator, and accepts absolute paths.
TEST(Folders, MakeDirsCreatesEveryLevel) {
    TempDir tmp;
    InDir in(tmp.path());
    mv::make_dirs("");  // nothing to do
    mv::make_dirs("a/b/c");
    mv::make_dirs("a/b/c");  // exists already: harmless
    mv::make_dirs("x\\y/");
    mv::make_dirs((tmp.path() / "abs" / "deep").string());
    EXPECT_TRUE(fs::is_directory("a/b/c"));
    EXPECT_TRUE(fs::is_directory(tmp.path() / "abs" / "deep"));
    EXPECT_TRUE(fs::is_directory("x"));
    EXPECT_TRUE(fs::is_directory("x\\y"));  // on POSIX one folder whose name holds a backslash
}

TEST(Folders, MakeDirsSkipsTheDrivePrefix) {
#ifdef _WIN32
    GTEST_SKIP() << "on Windows this would create a real folder on drive C:";
#else
    // On POSIX the names are created literally, which shows every step taken.
    TempDir tmp;
    InDir in(tmp.path());
    // The "C:" prefix is skipped, so only "C:\\data" and "C:\\data\\x" are created. On POSIX these
    // are single names in the current folder.
    mv::make_dirs("C:\\data\\x");
    EXPECT_FALSE(fs::exists("C:"));
    EXPECT_TRUE(fs::is_directory("C:\\data"));
    EXPECT_TRUE(fs::is_directory("C:\\data\\x"));
#endif
}

TEST(Folders, DataDirUnderLocalAppDataOrCurrentFolder) {
    TempDir tmp;
    // The value is copied into a std::string because set_env may invalidate the pointer that
    // getenv returned.
    const char* saved = std::getenv("LOCALAPPDATA");
    std::string saved_value = saved ? saved : "";
#ifdef _WIN32
    const std::string sep = "\\";
#else
    const std::string sep = "/";
#endif

    set_env("LOCALAPPDATA", tmp.path().string().c_str());
    std::string dir = mv::data_dir();
    EXPECT_EQ(dir, tmp.path().string() + sep + "Morvalix");
    EXPECT_TRUE(fs::is_directory(tmp.path() / "Morvalix"));

    set_env("LOCALAPPDATA", nullptr);
    {
        InDir in(tmp.path());
        // The first part already created this same folder. Removing it shows that the second
        // data_dir call creates it again.
        fs::remove_all(tmp.path() / "Morvalix");
        dir = mv::data_dir();
        EXPECT_EQ(dir, "." + sep + "Morvalix");
        EXPECT_TRUE(fs::is_directory("Morvalix"));
    }
    // The variable is restored, or unset again if it was absent at the start.
    set_env("LOCALAPPDATA", saved ? saved_value.c_str() : nullptr);
}

TEST(Files, FileExists) {
    TempDir tmp;
    fs::path file = tmp.path() / "mvhost.ini";
    EXPECT_FALSE(mv::file_exists(file.string()));
    { std::ofstream(file) << "[server]\n"; }
    EXPECT_TRUE(mv::file_exists(file.string()));
    // A missing parent folder and an empty path both count as absent.
    EXPECT_FALSE(mv::file_exists((tmp.path() / "saknas" / "x.ini").string()));
    EXPECT_FALSE(mv::file_exists(""));
}

TEST(Clock, SleepZeroOrNegativeReturnsAtOnce) {
    // A wrong sign test would sleep for weeks: ctest's time limit catches that.
    for (int32_t ms : {0, -1, -1000, INT32_MIN}) mv::sleep_ms(ms);
    SUCCEED();
}

// The 1000 back-to-back reads check that the clock never goes back, even between calls that follow
// each other at once.
TEST(Clock, SleepLastsAtLeastItsTimeAndTheClockNeverGoesBack) {
    uint64_t before = mv::now_ms();
    mv::sleep_ms(30);
    uint64_t after = mv::now_ms();
    EXPECT_GE(after - before, 30u);
    uint64_t last = after;
    for (int i = 0; i < 1000; i++) {
        uint64_t t = mv::now_ms();
        ASSERT_GE(t, last);
        last = t;
    }
}

}  // namespace
