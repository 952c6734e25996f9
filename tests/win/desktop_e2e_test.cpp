// The desktop sources end to end under Wine: MVHOST.exe with "program",
// "fonster" and "skarm" apps, a protocol client that launches them, decodes
// the stream and sends input, and the project's test program, which logs
// every input message it receives.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "proto/protocol.h"
#include "support/proto_client.h"
#include "win/support/mvhost_runner.h"

namespace {

using namespace mvtest;

constexpr uint16_t RED = 0x7C00, GREEN = 0x03E0, BLUE = 0x001F, WHITE = 0x7FFF;
// The test desktop: 800 x 600 (4:3 like the 640 x 480 stream, scale 0.8),
// background red 0, green 128, blue 128.
constexpr uint16_t TEAL = (16 << 5) | 16;

class Environment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(use_test_desktop("mvdesk", 800, 600, 0, 128, 128)); }
};
::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new Environment);

// Ends the listed processes when the test ends, also when it fails early.
struct ProcessGuard {
    std::vector<uint32_t> pids;
    ~ProcessGuard() {
        for (uint32_t pid : pids) end_process(pid);
    }
};

bool near_colour(uint16_t a, uint16_t b) {
    for (int shift : {0, 5, 10}) {
        if (std::abs(((a >> shift) & 31) - ((b >> shift) & 31)) > 2) return false;
    }
    return true;
}

// A client on a launched app: every frame decoded and acknowledged.
class StreamClient {
public:
    bool launch(int port, uint16_t app_id) {
        if (!client.connect(port) || !client.handshake()) return false;
        if (!client.send_launch(app_id)) return false;
        // Texts before the state (the window title, an error) are kept.
        Msg m;
        while (client.read(m, 30000)) {
            if (m.type == proto::SRV_TEXT) {
                Text t;
                if (parse_text(m, t)) texts.push_back(t);
                if (t.kind == proto::TEXT_ERROR) return false;
            } else if (m.type == proto::SRV_STATE) {
                State s;
                if (parse_state(m, s) && s.mode == 1) return true;
            }
        }
        return false;
    }
    // Reads frames until the picture satisfies ok or timeout_ms passes.
    bool wait_picture(const std::function<bool(const std::vector<uint16_t>&)>& ok, int timeout_ms) {
        const DWORD end = GetTickCount() + static_cast<DWORD>(timeout_ms);
        Msg m;
        while (static_cast<int>(end - GetTickCount()) > 0) {
            if (!client.read(m, 1000)) {
                if (client.closed()) return false;
                continue;
            }
            if (m.type == proto::SRV_TEXT) {
                Text t;
                if (parse_text(m, t)) texts.push_back(t);
            }
            if (m.type != proto::SRV_FRAME) continue;
            FrameHeader h;
            if (!parse_frame(m, h) || !decode_frame(m, pixels)) return false;
            frames++;
            client.send_ack(h.id);
            if (ok(pixels)) return true;
        }
        return false;
    }
    uint16_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * 640 + x]; }
    std::string title() const {
        for (const Text& t : texts) {
            if (t.kind == proto::TEXT_TITLE) return t.text;
        }
        return std::string();
    }

    ProtoClient client;
    std::vector<Text> texts;
    std::vector<uint16_t> pixels;
    int frames = 0;
};

bool quadrants_shown(const std::vector<uint16_t>& p) {
    if (p.size() < 640 * 480) return false;
    auto at = [&](int x, int y) { return p[static_cast<size_t>(y) * 640 + x]; };
    return near_colour(at(160, 120), RED) && near_colour(at(480, 120), GREEN) && near_colour(at(160, 360), BLUE) &&
           near_colour(at(480, 360), WHITE);
}

// Waits until the file holds needle.
bool wait_file(const std::string& path, const std::string& needle, int timeout_ms) {
    for (int waited = 0; waited <= timeout_ms; waited += 100) {
        if (read_file(path).find(needle) != std::string::npos) return true;
        Sleep(100);
    }
    return false;
}

// The number after "word " on the first line that starts with it; 0 when none.
uint32_t number_after(const std::string& text, const std::string& word) {
    const size_t at = text.find(word + " ");
    return at == std::string::npos ? 0 : static_cast<uint32_t>(std::strtoul(text.c_str() + at + word.size() + 1, nullptr, 10));
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// The pointer places in a test program's log, oldest first: its whole lines
// "PREFIXmove X Y" (a line still being written is left for the next read).
std::vector<POINT> moves_in(const std::string& text, const std::string& prefix) {
    std::vector<POINT> moves;
    const std::string head = prefix + "move ";
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        POINT p;
        if (text.compare(at, head.size(), head) == 0 &&
            sscanf(text.c_str() + at + head.size(), "%ld %ld", &p.x, &p.y) == 2)
            moves.push_back(p);
    }
    return moves;
}

// Moves the pointer to stream position (sx, sy) and returns once it stays
// there: at (x, y), give or take tolerance, in the client area of the program
// that writes log. Under Wine's X11 driver an absolute move can be undone a
// moment later: an X event from before the move (a window opening or rising
// under the pointer) reaches Wine after it and puts the pointer back at its
// earlier place, and a button, which carries no place of its own, is pressed
// there. That place may lie outside the program's client area (the desktop,
// a caption), where its log shows nothing; but the next move brings the
// pointer back, and that the log shows. So the move is repeated until one
// finds the pointer there already: it adds no line.
bool settle_pointer(StreamClient& c, const std::string& log, const std::string& prefix, uint16_t sx, uint16_t sy,
                    int x, int y, int tolerance = 1) {
    constexpr DWORD QUIET_MS = 500, ROUND_MS = 5000;
    for (int round = 0; round < 10; round++) {
        std::vector<POINT> moves = moves_in(read_file(log), prefix);
        const size_t before = moves.size();
        if (!c.client.send_mouse_abs(sx, sy)) return false;
        // The program has seen the move, and whatever came after it, once
        // its log shows no new place for a while.
        const DWORD start = GetTickCount();
        for (DWORD since = start; GetTickCount() - since < QUIET_MS && GetTickCount() - start < ROUND_MS;) {
            Sleep(50);
            std::vector<POINT> now = moves_in(read_file(log), prefix);
            if (now.size() != moves.size()) since = GetTickCount();
            moves = std::move(now);
        }
        if (moves.size() == before && !moves.empty() && std::abs(moves.back().x - x) <= tolerance &&
            std::abs(moves.back().y - y) <= tolerance)
            return true;
    }
    return false;
}

TEST(DesktopEndToEnd, ProgramWindowStreamsTakesInputAndEndsItsTreeOnly) {
    const std::string dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
    const std::string log = dir + "\\program.log";
    const std::string bystander_log = dir + "\\bystander.log";
    // A program that runs before the app starts must survive its close.
    const uint32_t bystander =
        start_process(quoted(testprog_exe()) + " --title Bystander --at 420 20 --log " + quoted(bystander_log));
    ASSERT_NE(bystander, 0u);
    ProcessGuard guard{{bystander}};
    ASSERT_TRUE(wait_file(bystander_log, "window", 20000));

    MvhostRunner host;
    ASSERT_TRUE(host.start("[app1]\nnamn=Testprogram\ntyp=program\nexe=" + testprog_exe() +
                           "\nargs=--child --title \"MV program\" --log \"" + log +
                           "\"\nfangst=fonster\navsluta=1\nljud=av\n"))
        << host.output();
    StreamClient c;
    const bool launched = c.launch(host.port(), 1);
    const std::string started = read_file(log);
    guard.pids.push_back(number_after(started, "start"));
    guard.pids.push_back(number_after(started, "child"));
    ASSERT_TRUE(launched) << host.output();
    EXPECT_EQ(c.title(), "MV program");
    EXPECT_TRUE(c.wait_picture(quadrants_shown, 20000)) << host.output();

    // Letters typed into a window with a menu bar reach the window, not its menu.
    const struct {
        uint8_t vk;
        uint16_t scan;
        const char* ch;
    } keys[] = {{0x41, 0x1E, "char 0061"}, {0x42, 0x30, "char 0062"}, {0x43, 0x2E, "char 0063"}};
    for (const auto& k : keys) {
        ASSERT_TRUE(c.client.send_key(k.vk, k.scan, true));
        ASSERT_TRUE(c.client.send_key(k.vk, k.scan, false));
    }
    EXPECT_TRUE(wait_file(log, "char 0063", 10000)) << read_file(log);
    const std::string typed = read_file(log);
    for (const auto& k : keys) EXPECT_NE(typed.find(k.ch), std::string::npos) << typed;
    EXPECT_NE(typed.find("key down vk=41 scan=1e"), std::string::npos) << typed;
    EXPECT_EQ(typed.find("menu"), std::string::npos) << typed;

    // Stream 640x480 shows the 320x240 client area twice as large.
    ASSERT_TRUE(settle_pointer(c, log, "", 200, 100, 100, 50)) << read_file(log);
    ASSERT_TRUE(c.client.send_button(1, true));
    ASSERT_TRUE(c.client.send_button(1, false));
    ASSERT_TRUE(settle_pointer(c, log, "", 401, 301, 200, 150)) << read_file(log);
    ASSERT_TRUE(c.client.send_wheel(-240));
    ASSERT_TRUE(wait_file(log, "wheel", 10000)) << read_file(log);
    const std::string input = read_file(log);
    const size_t down = input.find("button l down ");
    ASSERT_NE(down, std::string::npos) << input;
    int x = -1, y = -1;
    sscanf(input.c_str() + down, "button l down %d %d", &x, &y);
    EXPECT_NEAR(x, 100, 1);
    EXPECT_NEAR(y, 50, 1);
    EXPECT_NE(input.find("button l up "), std::string::npos) << input;
    const size_t wheel = input.find("wheel ");
    int delta = 0;
    sscanf(input.c_str() + wheel, "wheel %d %d %d", &delta, &x, &y);
    EXPECT_EQ(delta, -240);
    EXPECT_NEAR(x, 200, 1);
    EXPECT_NEAR(y, 150, 1);

    // Back to the list: the source closes and "avsluta" ends the program and its child.
    const uint32_t program = number_after(input, "start");
    const uint32_t child = number_after(input, "child");
    ASSERT_NE(program, 0u);
    ASSERT_NE(child, 0u);
    ASSERT_TRUE(c.client.send_menu());
    EXPECT_TRUE(wait_process_gone(program, 10000));
    EXPECT_TRUE(wait_process_gone(child, 10000));
    EXPECT_TRUE(process_running(bystander));
    EXPECT_TRUE(process_running(host.pid()));
    end_process(bystander);
}

TEST(DesktopEndToEnd, WindowByTitlePartSendsTitleAndStopsWhenItCloses) {
    const std::string dir = make_temp_dir();
    const std::string title = "Fönstertest ÅÄÖ 42";
    const uint32_t target = start_process(quoted(testprog_exe()) + " --title " + quoted(title) + " --log " +
                                          quoted(dir + "\\window.log"));
    ASSERT_NE(target, 0u);
    ProcessGuard guard{{target}};
    ASSERT_TRUE(wait_file(dir + "\\window.log", "window", 20000));
    // Another window takes the foreground, so the source's focus step runs.
    const uint32_t other = start_process(quoted(testprog_exe()) + " --title Forgrund --at 420 20 --log " +
                                         quoted(dir + "\\other.log"));
    guard.pids.push_back(other);
    ASSERT_TRUE(wait_file(dir + "\\other.log", "window", 20000));

    MvhostRunner host;
    ASSERT_TRUE(host.start("[app1]\nnamn=Fönster\ntyp=fonster\nfonster=tertest ÅÄ\nljud=av\n")) << host.output();
    StreamClient c;
    ASSERT_TRUE(c.launch(host.port(), 1)) << host.output();
    EXPECT_EQ(c.title(), title);
    EXPECT_TRUE(host.wait_output("fönster: \"" + title + "\"", 5000)) << host.output();
    ASSERT_TRUE(c.wait_picture(quadrants_shown, 20000)) << host.output();

    // Typing after another window took the foreground: the focus step brings
    // the captured window back and leaves neither window in menu mode.
    const std::string front_log = dir + "\\front.log";
    guard.pids.push_back(
        start_process(quoted(testprog_exe()) + " --title Forgrund2 --at 420 300 --log " + quoted(front_log)));
    ASSERT_TRUE(wait_file(front_log, "window", 20000));
    Sleep(500);
    const char letters[] = "mvtest";
    for (const char* l = letters; *l; l++) {
        const uint8_t vk = static_cast<uint8_t>(*l - 'a' + 'A');
        ASSERT_TRUE(c.client.send_key(vk, 0, true));
        ASSERT_TRUE(c.client.send_key(vk, 0, false));
    }
    EXPECT_TRUE(wait_file(dir + "\\window.log", "char 0074", 10000));
    Sleep(300);
    std::string chars;
    const std::string typed = read_file(dir + "\\window.log");
    for (size_t at = typed.find("char "); at != std::string::npos; at = typed.find("char ", at + 1))
        chars += static_cast<char>(std::strtoul(typed.c_str() + at + 5, nullptr, 16));
    EXPECT_EQ(chars, "mvtest") << typed;
    EXPECT_EQ(typed.find("menu"), std::string::npos) << typed;
    EXPECT_EQ(read_file(front_log).find("menu"), std::string::npos) << read_file(front_log);

    // The window goes away: no more pictures, but the session lives on.
    end_process(target);
    Sleep(1500);
    const int before = c.frames;
    c.wait_picture([](const std::vector<uint16_t>&) { return false; }, 2000);
    EXPECT_EQ(c.frames, before);
    ASSERT_TRUE(c.client.send_ping(77));
    Msg m;
    EXPECT_TRUE(c.client.wait_for(proto::SRV_PONG, m, 5000));
    EXPECT_FALSE(c.client.closed());
}

// Waits until cond holds, polling every 100 ms.
bool wait_until(const std::function<bool()>& cond, int timeout_ms) {
    for (int waited = 0; waited <= timeout_ms; waited += 100) {
        if (cond()) return true;
        Sleep(100);
    }
    return false;
}

// The lines of a log from the first one that starts with from on.
std::vector<std::string> lines_from(const std::string& text, const std::string& from) {
    std::vector<std::string> lines;
    size_t at = text.find("\n" + from);
    if (at == std::string::npos) return lines;
    for (at++; at < text.size();) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

TEST(DesktopEndToEnd, ModalDialogOfTheWindowTakesKeysClicksAndWheelAndCanBeAnswered) {
    const std::string dir = make_temp_dir();
    const std::string log = dir + "\\dialog.log";
    const uint32_t prog = start_process(quoted(testprog_exe()) + " --title Dialogprov --log " + quoted(log));
    ASSERT_NE(prog, 0u);
    ProcessGuard guard{{prog}};
    ASSERT_TRUE(wait_file(log, "window", 20000));
    int w = 0, h = 0, left = 0, top = 0;
    std::string text = read_file(log);
    ASSERT_EQ(sscanf(text.c_str() + text.find("window"), "window %d %d %d %d", &w, &h, &left, &top), 4) << text;

    MvhostRunner host;
    ASSERT_TRUE(host.start("[app1]\nnamn=Dialog\ntyp=fonster\nfonster=Dialogprov\nljud=av\n")) << host.output();
    StreamClient c;
    ASSERT_TRUE(c.launch(host.port(), 1)) << host.output();
    ASSERT_TRUE(c.wait_picture(quadrants_shown, 20000)) << host.output();

    // F2 makes the program open its modal dialog, a yellow area over the
    // middle of its window (shown twice as large in the stream).
    ASSERT_TRUE(c.client.send_key(VK_F2, 0x3C, true));
    ASSERT_TRUE(c.client.send_key(VK_F2, 0x3C, false));
    ASSERT_TRUE(wait_file(log, "dialog 160 100 ", 10000)) << read_file(log);
    text = read_file(log);
    int dw = 0, dh = 0, dleft = 0, dtop = 0;
    ASSERT_EQ(sscanf(text.c_str() + text.find("dialog 160"), "dialog %d %d %d %d", &dw, &dh, &dleft, &dtop), 4);
    const int sx = (dleft - left) * 2, sy = (dtop - top) * 2;  // the dialog's corner in the stream
    constexpr uint16_t YELLOW = 0x7FE0;
    auto dialog_shown = [&](const std::vector<uint16_t>& p) {
        return p.size() >= 640 * 480 && near_colour(p[static_cast<size_t>(sy + dh) * 640 + sx + dw], YELLOW) &&
               near_colour(p[20 * 640 + 20], RED);
    };
    ASSERT_TRUE(c.wait_picture(dialog_shown, 10000)) << read_file(log);

    // A Tab, a pointer move with a click, and the wheel: each brought the
    // disabled window to the front before, which hid the dialog.
    ASSERT_TRUE(c.client.send_key(VK_TAB, 0x0F, true));
    ASSERT_TRUE(c.client.send_key(VK_TAB, 0x0F, false));
    EXPECT_TRUE(wait_file(log, "dialog key up vk=09", 10000)) << read_file(log);
    ASSERT_TRUE(settle_pointer(c, log, "dialog ", static_cast<uint16_t>(sx + 100), static_cast<uint16_t>(sy + 60),
                               50, 30))
        << read_file(log);
    ASSERT_TRUE(c.client.send_button(1, true));
    ASSERT_TRUE(c.client.send_button(1, false));
    EXPECT_TRUE(wait_file(log, "dialog button l up", 10000)) << read_file(log);
    ASSERT_TRUE(c.client.send_wheel(-120));
    EXPECT_TRUE(wait_file(log, "dialog wheel -120", 10000)) << read_file(log);
    // Pictures come only when something changes: the last one must show the
    // dialog, and none may come without it.
    EXPECT_FALSE(c.wait_picture([&](const std::vector<uint16_t>& p) { return !dialog_shown(p); }, 1500))
        << "the dialog is no longer shown";
    EXPECT_TRUE(dialog_shown(c.pixels));
    text = read_file(log);
    int x = -1, y = -1;
    const size_t down = text.find("dialog button l down ");
    ASSERT_NE(down, std::string::npos) << text;
    sscanf(text.c_str() + down, "dialog button l down %d %d", &x, &y);
    EXPECT_NEAR(x, 50, 1);
    EXPECT_NEAR(y, 30, 1);
    // Nothing reached the disabled window while the dialog was open (the
    // release of F2 may, depending on when the dialog took the focus).
    for (const std::string& line : lines_from(text, "dialog 160 100 ")) {
        if (line.rfind("dialog ", 0) != 0 && line.rfind("key up vk=71", 0) != 0) ADD_FAILURE() << line;
    }

    // Enter answers the dialog; the window takes keys again.
    ASSERT_TRUE(c.client.send_key(VK_RETURN, 0x1C, true));
    ASSERT_TRUE(c.client.send_key(VK_RETURN, 0x1C, false));
    ASSERT_TRUE(wait_file(log, "dialog closed", 10000)) << read_file(log);
    ASSERT_TRUE(c.client.send_key('A', 0x1E, true));
    ASSERT_TRUE(c.client.send_key('A', 0x1E, false));
    EXPECT_TRUE(wait_until(
        [&] {
            const std::vector<std::string> after = lines_from(read_file(log), "dialog closed");
            return std::find(after.begin(), after.end(), "char 0061") != after.end();
        },
        10000))
        << read_file(log);
}

// The top-level windows of a process: the first visible one without an
// owner, and the visible ones that window owns.
struct ProcessWindows {
    DWORD pid = 0;
    HWND main = nullptr;
    std::vector<HWND> owned;
};

ProcessWindows windows_of(DWORD pid) {
    ProcessWindows found;
    found.pid = pid;
    EnumWindows(
        [](HWND w, LPARAM arg) -> BOOL {
            auto* f = reinterpret_cast<ProcessWindows*>(arg);
            DWORD owner_pid = 0;
            GetWindowThreadProcessId(w, &owner_pid);
            if (owner_pid == f->pid && IsWindowVisible(w) && !GetWindow(w, GW_OWNER) && !f->main) f->main = w;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    EnumWindows(
        [](HWND w, LPARAM arg) -> BOOL {
            auto* f = reinterpret_cast<ProcessWindows*>(arg);
            if (f->main && IsWindowVisible(w) && GetWindow(w, GW_OWNER) == f->main) f->owned.push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

TEST(DesktopEndToEnd, NotepadSaveChangesDialogCanBeAnsweredFromTheClient) {
    MvhostRunner host;
    ASSERT_TRUE(host.start("[app1]\nnamn=Anteckningar\ntyp=program\nexe=notepad.exe\nfangst=fonster\navsluta=1\nljud=av\n"))
        << host.output();
    StreamClient c;
    const bool launched = c.launch(host.port(), 1);
    const uint32_t pid = number_after(host.output(), "(pid");
    ProcessGuard guard{{pid}};
    ASSERT_TRUE(launched) << host.output();
    ASSERT_NE(pid, 0u) << host.output();
    ASSERT_TRUE(c.wait_picture([](const std::vector<uint16_t>&) { return true; }, 20000)) << host.output();

    // Text typed from the client, so that closing asks whether to save it.
    ProcessWindows w;
    ASSERT_TRUE(wait_until([&] { return (w = windows_of(pid)).main != nullptr; }, 10000));
    const HWND edit = FindWindowExW(w.main, nullptr, L"Edit", nullptr);
    ASSERT_NE(edit, nullptr);
    const struct {
        uint8_t vk;
        uint16_t scan;
    } keys[] = {{'A', 0x1E}, {'B', 0x30}, {'C', 0x2E}};
    for (const auto& k : keys) {
        ASSERT_TRUE(c.client.send_key(k.vk, k.scan, true));
        ASSERT_TRUE(c.client.send_key(k.vk, k.scan, false));
    }
    // GetWindowTextLength does not ask a window of another process; the message does.
    auto text_length = [&] {
        DWORD_PTR len = 0;
        SendMessageTimeoutW(edit, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 1000, &len);
        return static_cast<int>(len);
    };
    ASSERT_TRUE(wait_until([&] { return text_length() >= 3; }, 10000)) << "typed text not in notepad";
    PostMessageW(w.main, WM_CLOSE, 0, 0);
    HWND dialog = nullptr;
    ASSERT_TRUE(wait_until(
        [&] {
            w = windows_of(pid);
            dialog = w.owned.empty() ? nullptr : w.owned.front();
            return dialog && GetForegroundWindow() == dialog;
        },
        10000));

    // A pointer move and a Tab from the client: the dialog stays in front,
    // and the Tab moves its focus from the first button to the second.
    ASSERT_TRUE(c.client.send_mouse_abs(320, 240));
    ASSERT_TRUE(c.client.send_key(VK_TAB, 0x0F, true));
    ASSERT_TRUE(c.client.send_key(VK_TAB, 0x0F, false));
    ASSERT_TRUE(c.client.send_ping(9));
    Msg m;
    ASSERT_TRUE(c.client.wait_for(proto::SRV_PONG, m, 5000));  // the events above were injected
    HWND focus = nullptr;
    EXPECT_TRUE(wait_until(
        [&] {
            GUITHREADINFO gui = {};
            gui.cbSize = sizeof gui;
            if (GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &gui)) focus = gui.hwndFocus;
            return focus && GetDlgCtrlID(focus) == IDNO;
        },
        5000))
        << "focus on control " << (focus ? GetDlgCtrlID(focus) : -1);
    EXPECT_EQ(GetForegroundWindow(), dialog);
    EXPECT_TRUE(IsWindowVisible(dialog));

    // Space presses the focused button, "No": notepad ends without saving.
    ASSERT_TRUE(c.client.send_key(VK_SPACE, 0x39, true));
    ASSERT_TRUE(c.client.send_key(VK_SPACE, 0x39, false));
    EXPECT_TRUE(wait_process_gone(pid, 10000)) << "notepad still runs";
    EXPECT_TRUE(process_running(host.pid()));
}

TEST(DesktopEndToEnd, ProcessSoundFallsBackToTheWholeSystemOnce) {
    // Wine has no process loopback: the attempt fails with one line, and the
    // source tries the whole system instead (which may have no sound device).
    MvhostRunner host;
    ASSERT_TRUE(host.start("[app1]\nnamn=Ljud\ntyp=program\nexe=" + testprog_exe() +
                           "\nargs=--title Ljudprov\navsluta=1\nljud=process\n"))
        << host.output();
    StreamClient c;
    ASSERT_TRUE(c.launch(host.port(), 1)) << host.output();
    EXPECT_TRUE(host.wait_output("processljud kräver Windows 10 build 20348+", 10000)) << host.output();
    const bool system = host.wait_output("ljud: fångar hela systemet", 5000) ||
                        host.count_output("ljud: fångst misslyckades") == 2;
    EXPECT_TRUE(system) << host.output();
    EXPECT_EQ(host.count_output("processljud kräver"), 1) << host.output();
    EXPECT_EQ(host.count_output("ljud: fångar process"), 0) << host.output();
    ASSERT_TRUE(c.client.send_menu());
    const uint32_t pid = number_after(host.output(), "(pid");
    EXPECT_TRUE(pid == 0 || wait_process_gone(pid, 10000));
}

TEST(DesktopEndToEnd, ProgramThatEndsAtOnceStillStreamsTheScreen) {
    MvhostRunner host;
    ASSERT_TRUE(host.start("[app1]\nnamn=Kort\ntyp=program\nexe=" + testprog_exe() +
                           "\nargs=--exit\navsluta=1\nljud=av\n"))
        << host.output();
    StreamClient c;
    ASSERT_TRUE(c.launch(host.port(), 1)) << host.output();
    auto desktop_seen = [](const std::vector<uint16_t>& p) { return p.size() >= 640 * 480 && near_colour(p[470 * 640 + 630], TEAL); };
    EXPECT_TRUE(c.wait_picture(desktop_seen, 20000)) << host.output();
    ASSERT_TRUE(c.client.send_menu());
    ASSERT_TRUE(c.client.send_ping(5));
    Msg m;
    EXPECT_TRUE(c.client.wait_for(proto::SRV_PONG, m, 5000));
}

TEST(DesktopEndToEnd, WindowThatIsNotThereFailsTheLaunchWithItsName) {
    // The filter holds a byte that is not UTF-8: it matches nothing and harms nothing.
    MvhostRunner host;
    ASSERT_TRUE(host.start("[app1]\nnamn=Saknas\ntyp=fonster\nfonster=finns inte \xff 9417\n")) << host.output();
    StreamClient c;
    EXPECT_FALSE(c.launch(host.port(), 1));
    ASSERT_FALSE(c.texts.empty());
    EXPECT_EQ(c.texts.back().kind, proto::TEXT_ERROR);
    EXPECT_EQ(c.texts.back().text, "Saknas: hittar inget fönster som heter \"finns inte \xff 9417\"");
    // The session goes on and can launch again.
    ASSERT_TRUE(c.client.send_ping(1));
    Msg m;
    EXPECT_TRUE(c.client.wait_for(proto::SRV_PONG, m, 5000));
    EXPECT_TRUE(process_running(host.pid()));
}

TEST(DesktopEndToEnd, ScreenThroughTheScreenCopyShowsTheDesktopAndTakesClicks) {
    const std::string dir = make_temp_dir();
    const std::string log = dir + "\\screen.log";
    const uint32_t prog = start_process(quoted(testprog_exe()) + " --title Skarmtest --log " + quoted(log));
    ASSERT_NE(prog, 0u);
    ProcessGuard guard{{prog}};
    ASSERT_TRUE(wait_file(log, "window", 20000));
    int w = 0, h = 0, left = 0, top = 0;
    const std::string text = read_file(log);
    ASSERT_EQ(sscanf(text.c_str() + text.find("window"), "window %d %d %d %d", &w, &h, &left, &top), 4) << text;

    MvhostRunner host;
    ASSERT_TRUE(host.start("[app1]\nnamn=Skärm\ntyp=skarm\nljud=av\n[app2]\nnamn=Samma\ntyp=skarm\nskarm=7\n"))
        << host.output();
    StreamClient c;
    ASSERT_TRUE(c.launch(host.port(), 1)) << host.output();
    // The stream is the desktop at 0.8: background where no window is, the
    // test program's quadrants where its client area is.
    auto shows_desktop = [&](const std::vector<uint16_t>& p) {
        if (p.size() < 640 * 480) return false;
        auto at = [&](int dx, int dy) { return p[static_cast<size_t>(dy * 4 / 5) * 640 + dx * 4 / 5]; };
        return near_colour(at(780, 580), TEAL) && near_colour(at(20, 580), TEAL) && near_colour(at(780, 20), TEAL) &&
               near_colour(at(left + w / 4, top + h / 4), RED) && near_colour(at(left + 3 * w / 4, top + h / 4), GREEN) &&
               near_colour(at(left + w / 4, top + 3 * h / 4), BLUE) &&
               near_colour(at(left + 3 * w / 4, top + 3 * h / 4), WHITE);
    };
    ASSERT_TRUE(c.wait_picture(shows_desktop, 20000)) << host.output();

    // A click at a stream position lands at that desktop position.
    ASSERT_TRUE(settle_pointer(c, log, "", static_cast<uint16_t>((left + 100) * 4 / 5),
                               static_cast<uint16_t>((top + 50) * 4 / 5), 100, 50, 2))
        << read_file(log);
    ASSERT_TRUE(c.client.send_button(2, true));
    ASSERT_TRUE(c.client.send_button(2, false));
    ASSERT_TRUE(wait_file(log, "button r up", 10000)) << read_file(log);
    const std::string input = read_file(log);
    int x = -1, y = -1;
    sscanf(input.c_str() + input.find("button r down"), "button r down %d %d", &x, &y);
    EXPECT_NEAR(x, 100, 2);
    EXPECT_NEAR(y, 50, 2);

    // A monitor index past the end captures the last (here the only) screen
    // with a grabber of its own; each grabber logs the fallback line once,
    // not once per picture or per client.
    StreamClient second;
    ASSERT_TRUE(second.launch(host.port(), 2)) << host.output();
    ASSERT_TRUE(second.wait_picture(shows_desktop, 20000)) << host.output();
    EXPECT_EQ(host.count_output("skärm 0: GDI-fångst"), 1) << host.output();
    EXPECT_EQ(host.count_output("skärm 7: GDI-fångst"), 1) << host.output();
}

}  // namespace
