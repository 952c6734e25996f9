// The web source against the real headless browser, in-process: pages come
// from a server of the test's own on 127.0.0.1; the client's side of the
// session is read with the protocol client. Skipped where no browser is
// installed (the Windows tree under Wine).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <string>
#include <thread>

#ifndef _WIN32
#include <dirent.h>
#include <signal.h>
#endif

#include "host/session.h"
#include "host/web/browser.h"
#include "host/web/web_source.h"
#include "proto/protocol.h"
#include "support/page_server.h"
#include "support/proto_client.h"

namespace {

std::string solid_page(const char* title, const char* colour) {
    return std::string("<html><head><title>") + title + "</title></head><body style=\"margin:0;background:" + colour +
           "\"></body></html>";
}

int thread_count() {
#ifndef _WIN32
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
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

class WebBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        if (mv::find_browser("").empty()) GTEST_SKIP() << "no Chrome, Edge or Chromium installed";
        static std::string data;  // one profile root per test program
        if (data.empty()) {
#ifndef _WIN32
            char tmpl[] = "/tmp/mv-webtest-XXXXXX";
            data = mkdtemp(tmpl) ? tmpl : "/tmp";
            setenv("LOCALAPPDATA", data.c_str(), 1);
#endif
        }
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
    EXPECT_LE(thread_count(), before + 1);  // the page server's worker may still be ending
}

}  // namespace
