// The "webb" app end to end: the real mvhost starts headless Chromium and a
// protocol client sees the pages served by the test as decoded pictures,
// gets their addresses and titles, and drives them with clicks, typed text,
// the wheel and the address bar. Also measures the pictures per second of an
// animated page and the click-to-picture latency. Skipped without a browser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <signal.h>

#include "host/util.h"
#include "host/web/browser.h"
#include "proto/protocol.h"
#include "support/page_server.h"
#include "support/proto_client.h"
#include "support/temp_dir.h"

namespace {

using mvtest::Msg;
using mvtest::ProtoClient;

// Runs the real host executable with a one-app configuration whose web app points at pages from an
// in-process page server, then acts as a viewer through the protocol client. The fixture's launch
// writes the configuration, points LOCALAPPDATA at a fresh temporary directory, handshakes,
// launches the single app and waits for the running state. Every later wait goes through until,
// which reads messages, acks each picture, decodes it into the shared 640-wide pixel buffer and
// collects text messages; tests poll that buffer or text list for expected colours and strings.
// TearDown stops the host and then kills any browser still using the temporary profile.
const std::string EXE = MVHOST_PATH;

struct Rgb {
    int r, g, b;
};

// RGB 5-5-5 pixel against an 8-bit colour, within one step of 5 bits.
bool near(uint16_t px, Rgb c) {
    // The three 5-bit fields come from bits 10-14, 5-9 and 0-4, and bit 15 is ignored. Dividing
    // the 8-bit target by 8 maps 0-255 onto 0-31: 255 becomes 31, so a red field of 30 or 31
    // matches RED.
    const int r = (px >> 10) & 31, g = (px >> 5) & 31, b = px & 31;
    return std::abs(r - c.r / 8) <= 1 && std::abs(g - c.g / 8) <= 1 && std::abs(b - c.b / 8) <= 1;
}

// Tests compare against these through near, so small rounding in the picture path still matches.
const Rgb RED{255, 0, 0}, GREEN{0, 255, 0}, BLUE{0, 0, 255}, YELLOW{255, 255, 0}, WHITE{255, 255, 255};

// The page has no margin and a body of one colour, so once painted any sampled point shows that
// colour, and its title is the given text.
std::string solid(const char* title, const char* colour) {
    return std::string("<html><head><title>") + title + "</title></head><body style=\"margin:0;background:" + colour +
           "\"></body></html>";
}

// Layout in CSS pixels on the 640x480 picture: the red box covers 0-199 on both axes, the input
// 300-499 by 20-59 and the black status block 300-499 by 300-399. Clicking the box turns it blue,
// and typing exactly "hej" turns the status block green. The yellow block starts 500 px down,
// below the 480 visible rows, so it shows only after a scroll.
const char* FORM_PAGE =
    "<html><head><title>Formulär</title></head><body style=\"margin:0;background:#ffffff\">"
    "<div id=box style=\"position:fixed;left:0;top:0;width:200px;height:200px;background:#ff0000\"></div>"
    "<input id=f style=\"position:fixed;left:300px;top:20px;width:200px;height:40px\">"
    "<div id=st style=\"position:fixed;left:300px;top:300px;width:200px;height:100px;background:#000000\"></div>"
    "<div style=\"height:500px\"></div><div style=\"height:3000px;background:#ffff00\"></div>"
    "<script>box.onclick=function(){box.style.background='#0000ff'};"
    "f.oninput=function(){if(f.value=='hej')st.style.background='#00ff00'};</script></body></html>";

// Each mousedown anywhere flips the body, which starts red: odd counts give blue and even counts
// red.
const char* TOGGLE_PAGE =
    "<html><body style=\"margin:0;background:#ff0000\"><script>var n=0;"
    "document.addEventListener('mousedown',function(){n++;document.body.style.background=n%2?'#0000ff':'#ff0000'});"
    "</script></body></html>";

// The full-size block changes colour on every animation frame, so the stream always has a new
// picture to send.
const char* ANIMATED_PAGE =
    "<html><body style=\"margin:0\"><div id=d style=\"width:640px;height:480px\"></div><script>var i=0;"
    "function f(){i++;d.style.background='rgb('+(i*7%256)+','+(i*13%256)+','+(i*29%256)+')';"
    "requestAnimationFrame(f)}f();</script></body></html>";

// Live (not zombie) processes in the process group pgid.
int live_in_group(long pgid) {
    int n = 0;
    DIR* d = opendir("/proc");
    // Returns -1 when /proc cannot be opened, and the callers' checks for more than 1 or for 0
    // both reject that.
    if (!d) return -1;
    while (dirent* e = readdir(d)) {
        // Only entries with numeric names are processes.
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        FILE* f = std::fopen((std::string("/proc/") + e->d_name + "/stat").c_str(), "r");
        if (!f) continue;
        char line[1024] = {0};
        const size_t len = std::fread(line, 1, sizeof line - 1, f);
        std::fclose(f);
        // The command name in parentheses may itself contain spaces or parentheses, so fields are
        // parsed after the last closing parenthesis: state, parent pid, then process group.
        const char* paren = std::strrchr(line, ')');
        char state = 0;
        long ppid = 0, pgrp = 0;
        // Zombies are not counted, so a killed group reaches zero once its members are dead, even
        // before they are reaped.
        if (len && paren && std::sscanf(paren + 1, " %c %ld %ld", &state, &ppid, &pgrp) == 3 && pgrp == pgid &&
            state != 'Z')
            ++n;
    }
    closedir(d);
    return n;
}

// Ends every process whose command line names the profile root: the host is
// killed at the end of a test, so it never closes its web source, and the
// browser it started (in a process group of its own) would outlive the test.
void end_browsers_under(const std::string& root) {
    // Without a profile, for example when launch never ran, nothing is killed; an empty root would
    // make the mark match the flag of any browser.
    if (root.empty()) return;
    DIR* d = opendir("/proc");
    if (!d) return;
    const std::string mark = "--user-data-dir=" + root;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        FILE* f = std::fopen((std::string("/proc/") + e->d_name + "/cmdline").c_str(), "r");
        if (!f) continue;
        // Reads at most 4096 bytes of the command line; its NUL separators become spaces so the
        // mark can be found across arguments.
        std::string cmd(4096, '\0');
        cmd.resize(std::fread(&cmd[0], 1, cmd.size(), f));
        std::fclose(f);
        std::replace(cmd.begin(), cmd.end(), '\0', ' ');
        if (cmd.find(mark) == std::string::npos) continue;
        const long pid = std::strtol(e->d_name, nullptr, 10);
        kill(static_cast<pid_t>(-pid), SIGKILL);  // its group, when it leads one
        kill(static_cast<pid_t>(pid), SIGKILL);
    }
    closedir(d);
}

class WebLoopback : public testing::Test {
protected:
    void SetUp() override {
        // A missing browser skips the test instead of failing it.
        if (mv::find_browser("").empty()) GTEST_SKIP() << "no Chrome, Edge or Chromium installed";
        ASSERT_TRUE(server.running());
        // Pages are registered before any launch, so the browser's first load finds them.
        server.set_page("/form", FORM_PAGE);
        server.set_page("/one", solid("Ett", "#ff0000"));
        server.set_page("/two", solid("Två", "#00ff00"));
        server.set_page("/toggle", TOGGLE_PAGE);
        server.set_page("/anim", ANIMATED_PAGE);
    }

    // Starts mvhost with one web app at path, connects, launches it.
    void launch(const std::string& path) {
        // The 640x480 size set here is the row stride at assumes and the space in which every test
        // coordinate is given.
        const std::string ini = "[server]\nnamn = Webbtest\n[app1]\nnamn = Webb\ntyp = webb\nbredd = 640\nhojd = 480\nurl = " +
                                server.url(path) + "\n";
        // Each launch gets a new directory, passed to the host through LOCALAPPDATA; its path is
        // also the root that end_browsers_under searches for in command lines.
        profile_tmp.reset(new mvtest::TempDir("mv-weblocal-"));
        profile_root = profile_tmp->path();
        ASSERT_FALSE(profile_root.empty());
        ASSERT_TRUE(host.start(EXE, ini, {"LOCALAPPDATA=" + profile_root})) << host.output();
        ASSERT_TRUE(client.connect(host.port()));
        mvtest::Hello hello;
        std::vector<mvtest::AppEntry> apps;
        // The handshake must list exactly one app, and it must be of the web kind.
        ASSERT_TRUE(client.handshake(hello, nullptr, &apps));
        ASSERT_EQ(apps.size(), 1u);
        EXPECT_EQ(apps[0].kind, proto::KIND_WEB);
        ASSERT_TRUE(client.send_launch(apps[0].id));
        // The browser's start takes seconds, and far longer on a loaded machine.
        const uint64_t end = mv::now_ms() + 90000;
        while (mv::now_ms() < end) {
            Msg m;
            // Each read may itself wait up to 90 s, so the loop can overrun its deadline by one
            // read.
            ASSERT_TRUE(client.read(m, 90000)) << host.output();
            // Only a state message with mode 1 ends the wait. Every other message goes through
            // remember, so early pictures are acked and texts sent before the running state are
            // kept.
            if (m.type == proto::SRV_STATE) {
                mvtest::State s;
                ASSERT_TRUE(mvtest::parse_state(m, s));
                if (s.mode == 1) return;
            }
            remember(m);
        }
        FAIL() << "no running state\n" << host.output();
    }

    // Texts pile up for the whole test unless cleared. Each parsed picture is acked by its id
    // before decoding, even when decoding then fails; only a successful decode overwrites pixels
    // and raises frames.
    void remember(const Msg& m) {
        mvtest::Text t;
        if (m.type == proto::SRV_TEXT && mvtest::parse_text(m, t)) texts.push_back(t);
        if (m.type == proto::SRV_FRAME) {
            mvtest::FrameHeader h;
            if (mvtest::parse_frame(m, h)) {
                client.send_ack(h.id);
                if (mvtest::decode_frame(m, pixels)) ++frames;
            }
        }
    }

    // Reads messages (acking pictures) until pred holds; false on time-out.
    bool until(const std::function<bool()>& pred, int timeout_ms = 40000) {
        // pred is checked before each read, so a condition that already holds returns at once.
        // Reads last 200 ms each so pred is rechecked often, and a closed connection ends the wait
        // with false.
        const uint64_t end = mv::now_ms() + timeout_ms;
        while (!pred()) {
            if (mv::now_ms() >= end) return false;
            Msg m;
            if (client.read(m, 200)) remember(m);
            else if (client.closed()) return false;
        }
        return true;
    }
    // Returns 0 before any picture has arrived; indexing assumes 640-pixel rows.
    uint16_t at(int x, int y) const { return pixels.empty() ? 0 : pixels[static_cast<size_t>(y) * 640 + x]; }
    bool colour_at(int x, int y, Rgb c, int timeout_ms = 40000) {
        // Only the latest decoded picture counts, so a colour that was seen once and then replaced
        // no longer matches.
        return until([&] { return !pixels.empty() && near(at(x, y), c); }, timeout_ms);
    }
    // Searches every text received since the last clear, including texts that arrived during
    // launch.
    bool text_seen(int kind, const std::string& text, int timeout_ms = 40000) {
        return until([&] {
            for (const auto& t : texts)
                if (t.kind == kind && t.text == text) return true;
            return false;
        }, timeout_ms);
    }
    // The browser's pid from the host's log line.
    long browser_pid() {
        // Takes the number after the first " (pid " in the host's output, or 0 when it is absent;
        // the tests reject 0 with their check for more than 1.
        const std::string out = host.output();
        const size_t at = out.find(" (pid ");
        return at == std::string::npos ? 0 : std::strtol(out.c_str() + at + 6, nullptr, 10);
    }
    void click(int x, int y) {
        // The pointer moves first so that the press and release of button 1 land at x,y.
        client.send_mouse_abs(static_cast<uint16_t>(x), static_cast<uint16_t>(y));
        client.send_button(1, true);
        client.send_button(1, false);
    }

    void TearDown() override {
        // The host is stopped before the sweep, and only processes tied to this test's profile
        // root are killed.
        host.stop();
        end_browsers_under(profile_root);
    }

    mvtest::PageServer server;
    mvtest::HostProcess host;
    std::unique_ptr<mvtest::TempDir> profile_tmp;  // removed after TearDown has ended its browsers
    std::string profile_root;
    ProtoClient client;
    std::vector<mvtest::Text> texts;
    // The latest decoded picture in RGB 5-5-5, 640 pixels per row.
    std::vector<uint16_t> pixels;
    // Counts decoded pictures; tests reset it to measure from a chosen moment.
    int frames = 0;
};

TEST_F(WebLoopback, PagePicturesAddressAndTitleReachTheClient) {
    launch("/form");
    // The first pictures may show the page half painted.
    EXPECT_TRUE(colour_at(100, 100, RED));
    // Right of the input and above the status block, where the white page background shows.
    EXPECT_TRUE(colour_at(600, 100, WHITE));
    // Inside the status block, which is black until the right text is typed.
    EXPECT_TRUE(colour_at(400, 350, Rgb{0, 0, 0}));
    EXPECT_TRUE(text_seen(proto::TEXT_ADDRESS, server.url("/form")));
    EXPECT_TRUE(text_seen(proto::TEXT_TITLE, "Formulär"));
    // The Linux host must log this line about the web source having no sound.
    EXPECT_TRUE(host.wait_output("webb: inget ljud (Linux-värden har inget ljud för webbkällan)"));
}

TEST_F(WebLoopback, ClickTypingAndWheelChangeThePage) {
    launch("/form");
    ASSERT_TRUE(colour_at(100, 100, RED));
    click(100, 100);
    EXPECT_TRUE(colour_at(100, 100, BLUE));
    // Clicking inside the input focuses it, so the typed characters go there.
    click(400, 40);
    for (char c : std::string("hej")) client.send_char(static_cast<uint8_t>(c));
    EXPECT_TRUE(colour_at(400, 350, GREEN));
    // Row 470 of the corner is still white before scrolling, because the yellow block starts at
    // row 500.
    EXPECT_TRUE(colour_at(560, 470, WHITE));
    // The pointer is placed over the page so the wheel reaches it.
    client.send_mouse_abs(560, 300);
    client.send_wheel(-240);  // towards the user: down the page
    EXPECT_TRUE(colour_at(560, 470, YELLOW));
}

TEST_F(WebLoopback, AddressBarMovesTheRealPage) {
    launch("/one");
    ASSERT_TRUE(colour_at(320, 240, RED));
    ASSERT_TRUE(text_seen(proto::TEXT_ADDRESS, server.url("/one")));
    // The address is sent without a scheme; the address text checked next must still equal
    // server.url("/two").
    client.send_address(proto::CMD_GO, "127.0.0.1:" + std::to_string(server.port()) + "/two");
    EXPECT_TRUE(colour_at(320, 240, GREEN));
    EXPECT_TRUE(text_seen(proto::TEXT_ADDRESS, server.url("/two")));
    EXPECT_TRUE(text_seen(proto::TEXT_TITLE, "Två"));
    client.send_address(proto::CMD_BACK, "");
    EXPECT_TRUE(colour_at(320, 240, RED));
    client.send_address(proto::CMD_FORWARD, "");
    EXPECT_TRUE(colour_at(320, 240, GREEN));
    // A reload is proved by a new request to the server, since the picture would look the same.
    const int before = server.requests("/two");
    client.send_address(proto::CMD_RELOAD, "");
    EXPECT_TRUE(until([&] { return server.requests("/two") > before; }));
    client.send_address(proto::CMD_HOME, "");
    // Home goes back to the app's configured url, /one, which is red.
    EXPECT_TRUE(colour_at(320, 240, RED));
    // Cleared so that the last text is the reaction to the next command.
    texts.clear();
    // A file address must be refused: the last text must be an error, and the host must log
    // "adressen nekas".
    client.send_address(proto::CMD_GO, "file:///etc/passwd");
    EXPECT_TRUE(until([&] { return !texts.empty() && texts.back().kind == proto::TEXT_ERROR; }));
    EXPECT_TRUE(host.wait_output("adressen nekas"));
}

TEST_F(WebLoopback, KilledBrowserStopsTheStreamButNotTheSession) {
    launch("/one");
    ASSERT_TRUE(colour_at(320, 240, RED));
    const long pid = browser_pid();
    ASSERT_GT(pid, 1);
    // A negative pid sends the signal to the browser's whole process group.
    ASSERT_EQ(kill(-pid, SIGKILL), 0);
    // The stream stops: after the pictures in flight, a second passes without one.
    int quiet_since = frames;
    uint64_t quiet_start = mv::now_ms();
    // Each new picture restarts the window, and the wait succeeds once 1000 ms pass with frames
    // unchanged, all within 15 s.
    EXPECT_TRUE(until([&] {
        if (frames != quiet_since) {
            quiet_since = frames;
            quiet_start = mv::now_ms();
        }
        return mv::now_ms() - quiet_start >= 1000;
    }, 15000));
    // The protocol session must survive the dead stream, and asking for the menu must still bring
    // back the app list.
    EXPECT_FALSE(client.closed());
    ASSERT_TRUE(client.send_menu());
    Msg m;
    EXPECT_TRUE(client.wait_for(proto::SRV_APPLIST, m, 10000)) << host.output();
}

TEST_F(WebLoopback, BackToTheListLeavesNoBrowserBehind) {
    launch("/one");
    ASSERT_TRUE(colour_at(320, 240, RED));
    const long pid = browser_pid();
    ASSERT_GT(pid, 1);
    // More than one live process shares the browser's group.
    EXPECT_GT(live_in_group(pid), 1);  // the browser and its helpers
    ASSERT_TRUE(client.send_menu());
    Msg m;
    ASSERT_TRUE(client.wait_for(proto::SRV_APPLIST, m, 10000));
    // Going back to the list must empty the whole group within 5 s.
    EXPECT_TRUE(until([&] { return live_in_group(pid) == 0; }, 5000));
}

// The host stopped by a signal during a web stream: SIGINT and SIGTERM close
// the session as when the client leaves and end the host with code 0;
// SIGKILL gives the host no say, and its browser must end all the same.
class WebLoopbackStop : public WebLoopback, public testing::WithParamInterface<int> {};

TEST_P(WebLoopbackStop, HostStopLeavesNoBrowserBehind) {
    const int sig = GetParam();
    launch("/one");
    ASSERT_TRUE(colour_at(320, 240, RED));
    const long browser = browser_pid();
    ASSERT_GT(browser, 1);
    ASSERT_GT(live_in_group(browser), 1);
    const uint64_t start = mv::now_ms();
    // The signal goes to the host alone, not to the browser's group.
    ASSERT_EQ(kill(static_cast<pid_t>(host.pid()), sig), 0);
    int code = -1;
    ASSERT_TRUE(host.wait_exit(5000, &code)) << host.output();
    // Only a catchable signal lets the host shut down itself: exit code 0, exactly one "Avslutar:"
    // line with the all-sessions text, and that line after "Frånkopplad:".
    if (sig != SIGKILL) {
        EXPECT_EQ(code, 0);
        const std::string out = host.output();
        EXPECT_EQ(host.count_output("Avslutar:"), 1) << out;
        EXPECT_NE(out.find("Avslutar: alla sessioner är stängda"), std::string::npos) << out;
        EXPECT_LT(out.find("Frånkopplad:"), out.find("Avslutar:")) << out;
    }
    // For all three signals, the browser group must be empty within 5 s of the host's exit.
    const uint64_t end = mv::now_ms() + 5000;
    while (live_in_group(browser) != 0 && mv::now_ms() < end) mv::sleep_ms(20);
    EXPECT_EQ(live_in_group(browser), 0);
    std::printf("FIGURE signal %d: host gone and browser ended after %llu ms\n", sig,
                static_cast<unsigned long long>(mv::now_ms() - start));
}

// The instances are named Sigint, Sigterm and Sigkill.
INSTANTIATE_TEST_SUITE_P(Signals, WebLoopbackStop, testing::Values(SIGINT, SIGTERM, SIGKILL),
                         [](const testing::TestParamInfo<int>& i) {
                             return std::string(i.param == SIGINT ? "Sigint" : i.param == SIGTERM ? "Sigterm" : "Sigkill");
                         });

TEST_F(WebLoopback, FiguresPicturesPerSecondAndClickLatency) {
    launch("/anim");
    ASSERT_TRUE(until([&] { return frames > 0; }));
    // Counting restarts after the first picture, so start-up is not measured.
    frames = 0;
    const uint64_t t0 = mv::now_ms();
    // A predicate that never holds makes until read and ack for the full 5 s, and its false result
    // is ignored.
    until([] { return false; }, 5000);
    // For example, 150 pictures in 5000 ms gives 30.0.
    const double fps = frames * 1000.0 / static_cast<double>(mv::now_ms() - t0);
    std::printf("FIGURE web pictures per second at 640x480 (animated page): %.1f\n", fps);
    EXPECT_GT(frames, 0);

    client.send_address(proto::CMD_GO, server.url("/toggle"));
    ASSERT_TRUE(text_seen(proto::TEXT_ADDRESS, server.url("/toggle")));
    // Reset so that a failure message shows how many pictures came while waiting for red.
    frames = 0;
    ASSERT_TRUE(colour_at(320, 240, RED)) << "pixel " << std::hex << at(320, 240) << std::dec << " after " << frames
                                          << " pictures\n" << host.output();
    client.send_mouse_abs(320, 240);
    std::vector<uint64_t> latencies;
    for (int i = 0; i < 20; ++i) {
        // The page starts red, so the first press (i = 0) must give blue, and later presses
        // alternate.
        const Rgb want = i % 2 ? RED : BLUE;
        const uint64_t start = mv::now_ms();
        client.send_button(1, true);
        client.send_button(1, false);
        if (!colour_at(320, 240, want, 10000)) break;
        latencies.push_back(mv::now_ms() - start);
        mv::sleep_ms(600);  // no double click: each press starts its own series
    }
    // A press whose colour does not appear within 10 s stops the loop, and the test then fails
    // here.
    ASSERT_EQ(latencies.size(), 20u);
    std::sort(latencies.begin(), latencies.end());
    // With 20 sorted values, the median is the mean of indexes 9 and 10.
    std::printf("FIGURE web click-to-picture latency, median of 20: %llu ms (min %llu, max %llu)\n",
                static_cast<unsigned long long>((latencies[9] + latencies[10]) / 2),
                static_cast<unsigned long long>(latencies.front()), static_cast<unsigned long long>(latencies.back()));
}

}  // namespace
