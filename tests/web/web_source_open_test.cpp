// open and close of the web source without a real browser: a stand-in
// browser script writes the DevTools port of a fake peer into the profile
// folder (first a line that is no number), and records the arguments it was
// given. Also the failures: no browser at all, a browser that ends at once.
// POSIX only (the stand-in is a shell script).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/session.h"
#include "host/web/web_profiles.h"
#include "host/web/web_source.h"
#include "support/fake_devtools_peer.h"
#include "support/proto_client.h"
#include "support/temp_dir.h"

#ifdef _WIN32

// Skipped on Windows.
TEST(WebSourceOpen, NeedsAShellForTheStandInBrowser) {
    GTEST_SKIP() << "the stand-in browser is a shell script";
}

#else

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns the whole file, or an empty string if it cannot be opened.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// LOCALAPPDATA points at a temporary folder, so the profile lands in dir/Morvalix/webb/<name>. The
// session name contains an apostrophe to exercise the folder-name conversion.
class WebSourceOpen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp.path().empty());
        dir = tmp.path();
        setenv("LOCALAPPDATA", dir.c_str(), 1);
        mv::net_init();
        mv::sock_t a, b;
        ASSERT_TRUE(mvtest::loopback_pair(a, b));
        session.sock = a;
        session.name = "Anna's PC";
        client.reset(new mvtest::ProtoClient(b));
    }
    void TearDown() override {
        if (session.sock != mv::INVALID_SOCK) mv::sock_close(session.sock);
    }

    // A stand-in browser: records its arguments, writes a port line that is
    // no number, then the given port, and waits.
    std::string stand_in(int port) {
        // The script takes the --user-data-dir value, writes each argument on its own line to
        // args.txt there, and first writes "abc" to DevToolsActivePort. After 0.3 s it writes the
        // port and a path line, so open must keep polling past the non-numeric line. exec keeps
        // the same pid alive for close to end.
        const std::string path = dir + "/browser.sh";
        std::ofstream out(path);
        out << "#!/bin/sh\n"
               "d=''\n"
               "for a in \"$@\"; do case \"$a\" in --user-data-dir=*) d=\"${a#--user-data-dir=}\";; esac; done\n"
               "for a in \"$@\"; do echo \"$a\"; done > \"$d/args.txt\"\n"
               "echo abc > \"$d/DevToolsActivePort\"\n"
               "sleep 0.3\n"
               "printf '"
            << port << "\\n/devtools/browser/x\\n' > \"$d/DevToolsActivePort\"\n"
                       "exec sleep 60\n";
        out.close();
        // Mode 0755 makes the script executable.
        chmod(path.c_str(), 0755);
        return path;
    }

    mvtest::TempDir tmp{"mv-webopen-"};
    std::string dir;
    mv::Session session;
    std::unique_ptr<mvtest::ProtoClient> client;
};

TEST_F(WebSourceOpen, OpensThroughThePortFileAndCloseReleasesEverything) {
    mvtest::FakeDevtoolsPeer peer;
    peer.set_auto_reply(true);
    mv::AppCfg app;
    // An empty url makes the first navigate go to about:blank; bredd and hojd set the window and
    // page size.
    app.keys = {{"webblasare", stand_in(peer.port())}, {"bredd", "1280"}, {"hojd", "720"}, {"url", ""}};
    mv::WebSource src;
    std::string error;
    ASSERT_TRUE(src.open(session, app, error)) << error;
    EXPECT_EQ(src.profile_dir, dir + "/Morvalix/webb/Anna_s_PC");
    EXPECT_TRUE(mv::profile_claimed(src.profile_dir));
    EXPECT_EQ(src.width, 1280);
    EXPECT_EQ(src.height, 720);
    EXPECT_TRUE(src.is_alive());
    nlohmann::json cmd;
    ASSERT_TRUE(peer.wait_command("Page.navigate", cmd));
    EXPECT_EQ(cmd["params"]["url"], "about:blank");

    std::string expected = "--headless=new\n--remote-debugging-port=0\n--user-data-dir=" + src.profile_dir +
                           "\n--window-size=1280,720\n--no-first-run\n--no-default-browser-check\n"
                           "--autoplay-policy=no-user-gesture-required\n--disable-features=Translate,MediaRouter\n"
                           "--lang=sv-SE\n--force-device-scale-factor=1\n--hide-scrollbars=false\n"
                           "--disable-background-timer-throttling\n--disable-renderer-backgrounding\n";
    // --no-sandbox is expected only when the test runs as root, and the start URL always comes
    // last.
    if (geteuid() == 0) expected += "--no-sandbox\n";
    expected += "about:blank\n";
    EXPECT_EQ(read_file(src.profile_dir + "/args.txt"), expected);

    // The pid is saved before close. kill with signal 0 still succeeds on an unreaped zombie, so
    // failure here shows the process was ended and reaped.
    const uint32_t pid = src.browser_pid;
    src.close();
    EXPECT_FALSE(mv::profile_claimed(src.profile_dir));
    EXPECT_FALSE(src.is_alive());
    EXPECT_NE(kill(static_cast<pid_t>(pid), 0), 0);  // ended and reaped
}

// With an empty PATH and a missing browser, no browser is found and no profile is claimed.
// /bin/false starts but exits at once, so the profile stays claimed until close. Both cases must
// fail within 5 s and leave browser_process null.
TEST_F(WebSourceOpen, FailuresGiveTheirTexts) {
    const std::string empty_path = dir + "/empty";
    mkdir(empty_path.c_str(), 0755);
    const char* old_path = std::getenv("PATH");
    const std::string saved = old_path ? old_path : "";
    struct Case {
        const char* name;
        std::string browser;
        std::string path_var;
        std::string error;
        bool claimed_until_close;
    } cases[] = {
        {"no browser anywhere", dir + "/missing", empty_path,
         "hittar varken Chrome eller Edge (ange webblasare= i ini-filen)", false},
        {"browser that ends at once", "/bin/false", saved, "webbläsaren svarade inte", true},
    };
    for (const Case& c : cases) {
        // PATH is replaced for each case and restored after the loop, so later tests still find
        // their programs.
        setenv("PATH", c.path_var.c_str(), 1);
        mv::AppCfg app;
        app.keys = {{"webblasare", c.browser}};
        mv::WebSource src;
        std::string error;
        const uint64_t t0 = mv::now_ms();
        EXPECT_FALSE(src.open(session, app, error)) << c.name;
        EXPECT_LT(mv::now_ms() - t0, 5000u) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        const std::string profile = dir + "/Morvalix/webb/Anna_s_PC";
        EXPECT_EQ(mv::profile_claimed(profile), c.claimed_until_close) << c.name;
        EXPECT_EQ(src.browser_process, nullptr) << c.name;
        src.close();
        EXPECT_FALSE(mv::profile_claimed(profile)) << c.name;
    }
    setenv("PATH", saved.c_str(), 1);
}

}  // namespace

#endif
