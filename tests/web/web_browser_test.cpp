// The web source against the real headless browser, in-process: pages come
// from a server of the test's own on 127.0.0.1; the client's side of the
// session is read with the protocol client. Skipped where no browser is
// installed (the Windows tree under Wine).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#ifndef _WIN32
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <nlohmann/json.hpp>

#include "host/session.h"
#include "host/web/browser.h"
#include "host/web/devtools_discovery.h"
#include "host/web/web_source.h"
#include "proto/protocol.h"
#include "support/page_server.h"
#include "support/proto_client.h"
#include "support/temp_dir.h"

namespace {

std::string solid_page(const char* title, const char* colour) {
    return std::string("<html><head><title>") + title + "</title></head><body style=\"margin:0;background:" + colour +
           "\"></body></html>";
}

// Threads of this process, apart from the browser launcher, which lives as
// long as the process once the first browser has started.
int thread_count() {
#ifndef _WIN32
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            char name[32] = {};
            const std::string comm = std::string("/proc/self/task/") + e->d_name + "/comm";
            if (std::FILE* f = std::fopen(comm.c_str(), "r")) {
                (void)!std::fgets(name, sizeof name, f);
                std::fclose(f);
            }
            if (std::strncmp(name, "mv-launcher", 11) != 0) ++n;
        }
        closedir(d);
    }
    return n;
#else
    return 0;
#endif
}

// True when no live process (zombies aside: a container's first process may
// never reap the orphans) is left in the browser's process group.
bool group_gone(uint32_t pid) {
#ifndef _WIN32
    DIR* d = opendir("/proc");
    if (!d) return false;
    bool gone = true;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        FILE* f = std::fopen((std::string("/proc/") + e->d_name + "/stat").c_str(), "r");
        if (!f) continue;
        char line[1024] = {0};
        const size_t n = std::fread(line, 1, sizeof line - 1, f);
        std::fclose(f);
        const char* close_paren = std::strrchr(line, ')');
        if (n == 0 || !close_paren) continue;
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (std::sscanf(close_paren + 1, " %c %ld %ld", &state, &ppid, &pgrp) == 3 && pgrp == static_cast<long>(pid) &&
            state != 'Z')
            gone = false;
    }
    closedir(d);
    return gone;
#else
    (void)pid;
    return true;
#endif
}

// The page targets the source's browser lists, "" entries for none.
std::vector<std::string> page_targets(const mv::WebSource& src) {
    std::vector<std::string> urls;
    const int32_t port = mv::read_devtools_port(src.profile_dir + "/DevToolsActivePort");
    const auto list = nlohmann::json::parse(mv::http_body(mv::fetch_target_list(port)), nullptr, false);
    if (!list.is_array()) return {"?"};
    for (const auto& t : list)
        if (t.is_object() && t.value("type", "") == "page") urls.push_back(t.value("url", ""));
    return urls;
}

std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += " [" + s + "]";
    return out;
}

class WebBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        if (mv::find_browser("").empty()) GTEST_SKIP() << "no Chrome, Edge or Chromium installed";
#ifndef _WIN32
        // One profile root per test program, removed when the program ends.
        static mvtest::TempDir data("mv-webtest-");
        ASSERT_FALSE(data.path().empty());
        setenv("LOCALAPPDATA", data.path().c_str(), 1);
#endif
        ASSERT_TRUE(server.running());
        server.set_page("/red", solid_page("Röd sida", "#ff0000"));
    }

    struct Opened {
        mv::Session session;
        mv::WebSource src;
        std::unique_ptr<mvtest::ProtoClient> client;
        bool ok = false;
        std::string error;
        ~Opened() { src.close(); mv::sock_close(session.sock); }
    };

    void open(Opened& o, const std::string& url, const std::string& name = "testklient",
              const mv::KeyMap& extra = {}) {
        mv::sock_t session_side, client_side;
        ASSERT_TRUE(mvtest::loopback_pair(session_side, client_side));
        o.session.sock = session_side;
        o.session.name = name;
        o.client.reset(new mvtest::ProtoClient(client_side));
        mv::AppCfg app;
        app.type = "webb";
        app.keys["url"] = url;
        app.keys["bredd"] = "640";
        app.keys["hojd"] = "480";
        for (const auto& kv : extra) app.keys[kv.first] = kv.second;
        o.ok = o.src.open(o.session, app, o.error);
        ASSERT_TRUE(o.ok) << o.error;
    }

    // Waits for a text of this kind with this content.
    static bool wait_text(mvtest::ProtoClient& c, int kind, const std::string& want, int timeout_ms = 40000) {
        const uint64_t end = mv::now_ms() + timeout_ms;
        std::string seen;
        while (mv::now_ms() < end) {
            mvtest::Msg m;
            mvtest::Text t;
            if (!c.wait_for(proto::SRV_TEXT, m, static_cast<int>(end - mv::now_ms()))) break;
            if (mvtest::parse_text(m, t) && t.kind == kind && t.text == want) return true;
            seen += " [" + std::to_string(t.kind) + ":" + t.text + "]";
        }
        ADD_FAILURE() << "texts seen instead:" << seen;
        return false;
    }

    // Waits for a picture whose centre has this colour (within a small tolerance).
    static bool wait_colour(mv::WebSource& src, int r, int g, int b, int timeout_ms = 40000) {
        const uint64_t end = mv::now_ms() + timeout_ms;
        uint64_t seq = 0;
        mv::CapturedFrame f;
        while (mv::now_ms() < end) {
            if (src.get_frame(f, seq)) {
                seq = f.seq;
                const uint8_t* p = f.pixels.data() + (f.height / 2) * f.stride + (f.width / 2) * 4;
                if (std::abs(p[0] - r) < 8 && std::abs(p[1] - g) < 8 && std::abs(p[2] - b) < 8) return true;
            }
            mv::sleep_ms(20);
        }
        return false;
    }

    // One key press with held modifiers (virtual-key codes), as a client sends it.
    static void press(mv::WebSource& src, std::initializer_list<uint8_t> keys) {
        for (uint8_t vk : keys) src.on_key(vk, 0, true);
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) src.on_key(*it, 0, false);
    }

    mvtest::PageServer server;
};

TEST_F(WebBrowser, OpensThePageWithAddressTitleAndPicture) {
    Opened o;
    open(o, server.url("/red"));
    EXPECT_TRUE(o.src.is_alive());
    EXPECT_EQ(o.src.width, 640);
    EXPECT_EQ(o.src.height, 480);
    EXPECT_TRUE(wait_text(*o.client, proto::TEXT_ADDRESS, server.url("/red")));
    EXPECT_TRUE(wait_text(*o.client, proto::TEXT_TITLE, "Röd sida"));
    EXPECT_TRUE(wait_colour(o.src, 255, 0, 0));
}

TEST_F(WebBrowser, StartPageAddressArrivesOnEveryLaunch) {
    // Ten launches, two at a time under different client names, so the test
    // stays well inside its time limit on a loaded machine.
    std::atomic<int> seen{0};
    auto five = [&](const std::string& name) {
        for (int i = 0; i < 5; ++i) {
            Opened o;
            open(o, server.url("/red"), name);
            if (wait_text(*o.client, proto::TEXT_ADDRESS, server.url("/red"))) ++seen;
            else ADD_FAILURE() << name << ": no address on launch " << i;
        }
    };
    std::thread other([&] { five("tvilling"); });
    five("testklient");
    other.join();
    EXPECT_EQ(seen.load(), 10);
}

TEST_F(WebBrowser, JpegPicturesScaledByTheBrowserKeepThePageSize) {
    Opened o;
    open(o, server.url("/red"), "testklient",
         {{"format", "jpeg"}, {"skala_i_webblasaren", "1"}, {"bredd", "1024"}, {"hojd", "768"}});
    EXPECT_TRUE(wait_colour(o.src, 255, 0, 0));
    mv::CapturedFrame f;
    ASSERT_TRUE(o.src.get_frame(f, 0));
    EXPECT_LE(f.width, 640);  // the session's stream is 640 x 480
    EXPECT_LE(f.height, 480);
    EXPECT_EQ(o.src.width, 1024);  // pointer mapping keeps the page size
    EXPECT_EQ(o.src.height, 768);
}

TEST_F(WebBrowser, AlertIsAnsweredAndThePageGoesOn) {
    server.set_page("/alert", "<html><body style=\"margin:0;background:#ff0000\"><script>"
                              "alert('hej');document.body.style.background='#0000ff';</script></body></html>");
    Opened o;
    open(o, server.url("/alert"));
    EXPECT_TRUE(wait_colour(o.src, 0, 0, 255));
}

TEST_F(WebBrowser, SameClientNameGetsItsOwnProfileWhileInUse) {
    Opened a, b;
    open(a, server.url("/red"), "Anna's PC");
    open(b, server.url("/red"), "Anna's PC");
    EXPECT_EQ(a.src.profile_dir.substr(a.src.profile_dir.size() - 10), "/Anna_s_PC");
    EXPECT_EQ(b.src.profile_dir, a.src.profile_dir + "-2");
    EXPECT_TRUE(wait_colour(a.src, 255, 0, 0));
    EXPECT_TRUE(wait_colour(b.src, 255, 0, 0));
}

TEST_F(WebBrowser, KilledBrowserEndsTheStreamNotTheSession) {
    Opened o;
    open(o, server.url("/red"));
    ASSERT_TRUE(wait_colour(o.src, 255, 0, 0));
    mv::end_browser(o.src.browser_process, 3000);
    const uint64_t end = mv::now_ms() + 10000;
    while (o.src.is_alive() && mv::now_ms() < end) mv::sleep_ms(20);
    EXPECT_FALSE(o.src.is_alive());
    // Input after the end goes nowhere and harms nothing.
    o.src.on_mouse_abs(1, 1);
    o.src.on_command(proto::CMD_RELOAD, "");
}

TEST_F(WebBrowser, CloseLeavesNoBrowserAndNoThread) {
    const int before = thread_count();
    uint32_t pid = 0;
    {
        Opened o;
        open(o, server.url("/red"));
        pid = o.src.browser_pid;
        ASSERT_TRUE(wait_colour(o.src, 255, 0, 0));
        o.src.close();
        EXPECT_FALSE(o.src.event_thread.joinable());
        EXPECT_EQ(o.src.sock, mv::INVALID_SOCK);
        EXPECT_FALSE(o.src.is_alive());
        o.src.close();  // a second close is harmless
    }
    EXPECT_TRUE(group_gone(pid));
    // The page server's worker for the last request may still be ending.
    const uint64_t end = mv::now_ms() + 5000;
    while (thread_count() > before && mv::now_ms() < end) mv::sleep_ms(20);
    EXPECT_LE(thread_count(), before);
}

TEST_F(WebBrowser, ShortcutsAndPopUpsLeaveOnlyTheStreamedPage) {
    server.set_page("/blue", solid_page("Blå", "#0000ff"));
    server.set_page("/green", solid_page("Grön", "#00ff00"));
    server.set_page("/later", "<html><body style=\"margin:0;background:#ff0000\"><script>setTimeout(function(){"
                              "window.open('" + server.url("/blue") + "')},700)</script></body></html>");
    Opened o;
    open(o, server.url("/red"));
    ASSERT_TRUE(wait_colour(o.src, 255, 0, 0));
    press(o.src, {112});          // F1: help
    // F1 may open the browser's help page in a tab of its own, and its web
    // address then moves the streamed page there. A person sees that happen
    // before typing an address; let it happen here too (or not at all)
    // rather than race with the next address.
    {
        const uint64_t end = mv::now_ms() + 8000;
        mvtest::Msg m;
        mvtest::Text t;
        while (mv::now_ms() < end &&
               o.client->wait_for(proto::SRV_TEXT, m, static_cast<int>(end - mv::now_ms()))) {
            if (mvtest::parse_text(m, t) && t.kind == proto::TEXT_ADDRESS && t.text != server.url("/red")) break;
        }
    }
    press(o.src, {17, 84});       // Ctrl+T: new tab
    press(o.src, {17, 78});       // Ctrl+N: new window
    press(o.src, {17, 16, 78});   // Ctrl+Shift+N: private window
    o.src.on_command(proto::CMD_GO, server.url("/later"));
    EXPECT_TRUE(wait_text(*o.client, proto::TEXT_ADDRESS, server.url("/blue")));
    EXPECT_TRUE(wait_colour(o.src, 0, 0, 255));
    // The next page change still reaches the client, picture and address.
    o.src.on_command(proto::CMD_GO, server.url("/green"));
    EXPECT_TRUE(wait_text(*o.client, proto::TEXT_ADDRESS, server.url("/green")));
    EXPECT_TRUE(wait_colour(o.src, 0, 255, 0));
    std::vector<std::string> pages = page_targets(o.src);
    const uint64_t end = mv::now_ms() + 5000;
    while (pages.size() != 1 && mv::now_ms() < end) {
        mv::sleep_ms(50);
        pages = page_targets(o.src);
    }
    EXPECT_EQ(pages.size(), 1u) << joined(pages);
    EXPECT_TRUE(o.src.is_alive());
}

TEST_F(WebBrowser, BackAndForwardFromTheCacheSendTheTitleShown) {
    // Pages the browser may keep in its back-forward cache: restoring one
    // fires no load event.
    server.set_page("/one", solid_page("Ett", "#ff0000"), true);
    server.set_page("/two", solid_page("Två", "#00ff00"), true);
    Opened o;
    open(o, server.url("/one"));
    ASSERT_TRUE(wait_text(*o.client, proto::TEXT_TITLE, "Ett"));
    o.src.on_command(proto::CMD_GO, server.url("/two"));
    ASSERT_TRUE(wait_text(*o.client, proto::TEXT_TITLE, "Två"));
    ASSERT_TRUE(wait_colour(o.src, 0, 255, 0));
    o.src.on_command(proto::CMD_BACK, "");
    EXPECT_TRUE(wait_text(*o.client, proto::TEXT_TITLE, "Ett"));
    EXPECT_TRUE(wait_colour(o.src, 255, 0, 0));
    o.src.on_command(proto::CMD_FORWARD, "");
    EXPECT_TRUE(wait_text(*o.client, proto::TEXT_TITLE, "Två"));
}

TEST_F(WebBrowser, FailedAddressStaysInTheBarAndReloadRetriesIt) {
    server.set_dropped("/later", true);
    Opened o;
    open(o, server.url("/red"));
    ASSERT_TRUE(wait_colour(o.src, 255, 0, 0));
    o.src.on_command(proto::CMD_GO, server.url("/later"));
    EXPECT_TRUE(wait_text(*o.client, proto::TEXT_ADDRESS, server.url("/later")));
    server.set_page("/later", solid_page("Nu", "#0000ff"));
    server.set_dropped("/later", false);
    o.src.on_command(proto::CMD_RELOAD, "");
    EXPECT_TRUE(wait_colour(o.src, 0, 0, 255));
    EXPECT_TRUE(wait_text(*o.client, proto::TEXT_TITLE, "Nu"));
}

#ifndef _WIN32
// Live processes whose command line names the profile folder.
std::vector<pid_t> browsers_of(const std::string& profile) {
    std::vector<pid_t> found;
    const std::string mark = "--user-data-dir=" + profile;
    DIR* d = opendir("/proc");
    if (!d) return found;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const std::string dir = std::string("/proc/") + e->d_name;
        FILE* f = std::fopen((dir + "/cmdline").c_str(), "r");
        if (!f) continue;
        std::string cmd(65536, '\0');
        cmd.resize(std::fread(&cmd[0], 1, cmd.size(), f));
        std::fclose(f);
        cmd.push_back('\0');
        if (cmd.find(std::string(1, '\0') + mark + '\0') == std::string::npos) continue;
        char stat[512] = {0};
        if (FILE* sf = std::fopen((dir + "/stat").c_str(), "r")) {
            (void)!std::fread(stat, 1, sizeof stat - 1, sf);
            std::fclose(sf);
        }
        const char* paren = std::strrchr(stat, ')');
        if (paren && paren[1] == ' ' && paren[2] != 'Z') found.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
    }
    closedir(d);
    return found;
}

TEST_F(WebBrowser, BrowserLeftOnTheProfileByAnEarlierHostIsEnded) {
    std::string profile;
    {
        Opened o;
        open(o, server.url("/red"), "kvar");
        profile = o.src.profile_dir;
    }
    // A browser on that profile that no host owns, as a killed host of an
    // older version left it: in a session of its own, not our child.
    const std::string browser = mv::find_browser("");
    std::vector<std::string> args = mv::browser_arguments(profile, 640, 480, mv::browser_needs_no_sandbox());
    std::vector<char*> argv{const_cast<char*>(browser.c_str())};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Whatever the outcome, no browser of this profile outlives the test: it
    // would also hold the test's output open and its runner waiting.
    struct EndLeftBrowsers {
        const std::string& profile;
        ~EndLeftBrowsers() {
            for (pid_t p : browsers_of(profile)) kill(p, SIGKILL);
        }
    } end_left{profile};
    // The first browser's port file may still be there: wait for the stray's own.
    std::remove((profile + "/DevToolsActivePort").c_str());
    const pid_t middle = fork();
    ASSERT_GE(middle, 0);
    if (middle == 0) {
        if (fork() == 0) {
            setsid();
            if (!freopen("/dev/null", "r", stdin) || !freopen("/dev/null", "w", stdout) ||
                !freopen("/dev/null", "w", stderr))
                _exit(1);
            execv(browser.c_str(), argv.data());
        }
        _exit(0);
    }
    waitpid(middle, nullptr, 0);
    const uint64_t end = mv::now_ms() + 20000;
    std::vector<pid_t> stray;
    while (mv::now_ms() < end &&
           (mv::read_devtools_port(profile + "/DevToolsActivePort") == 0 || (stray = browsers_of(profile)).empty()))
        mv::sleep_ms(50);
    ASSERT_NE(mv::read_devtools_port(profile + "/DevToolsActivePort"), 0) << "the stray browser did not start";
    ASSERT_FALSE(stray.empty());

    Opened o;
    open(o, server.url("/red"), "kvar");
    EXPECT_EQ(o.src.profile_dir, profile);
    EXPECT_TRUE(wait_colour(o.src, 255, 0, 0));
    const std::vector<pid_t> now = browsers_of(profile);
    for (pid_t p : stray) EXPECT_EQ(std::count(now.begin(), now.end(), p), 0) << "stray browser " << p << " lives on";
}
#endif

}  // namespace
