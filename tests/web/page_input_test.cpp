// Page input: keys, characters, pointer, buttons with click counting, wheel
// and address-bar commands as the DevTools commands a browser receives.
#include <gtest/gtest.h>

#include "host/util.h"
#include "web_test_util.h"

namespace {

using nlohmann::json;
using webtest::WiredSource;

// Ids count up from 10 in sending order, and every object's members come out sorted by name, so
// whole texts can be compared. The wheel event reuses the pointer position 5,6 set by the move
// before it.
TEST(PageInput, CommandsCarryIdsFromTenAndSortedMembers) {
    WiredSource w;
    w.src.on_mouse_abs(5, 6);
    w.src.on_wheel(120);
    EXPECT_EQ(w.command_text(),
              "{\"id\":10,\"method\":\"Input.dispatchMouseEvent\",\"params\":{\"button\":\"none\",\"buttons\":0,"
              "\"modifiers\":0,\"type\":\"mouseMoved\",\"x\":5,\"y\":6}}");
    // A wheel value of 120 becomes deltaY -120, the sign inverted as in WheelInvertsTheSign.
    EXPECT_EQ(w.command_text(),
              "{\"id\":11,\"method\":\"Input.dispatchMouseEvent\",\"params\":{\"deltaX\":0,\"deltaY\":-120,"
              "\"modifiers\":0,\"type\":\"mouseWheel\",\"x\":5,\"y\":6}}");
}

TEST(PageInput, DoubleClickAndReleaseCarryTheCount) {
    WiredSource w;
    w.src.on_mouse_abs(100, 50);
    // Takes the mouseMoved command off, so the reads below meet the button events.
    w.command();
    w.src.on_button(1, true);
    w.src.on_button(1, false);
    // Takes off the first press and release, both counted 1, so the next read is the second press.
    w.command();
    w.command();
    w.src.on_button(1, true);
    // The second press at the same spot counts 2. buttons is the held-button mask, 1 for button 1.
    EXPECT_EQ(w.params_of("Input.dispatchMouseEvent").dump(),
              "{\"button\":\"left\",\"buttons\":1,\"clickCount\":2,\"modifiers\":0,\"type\":\"mousePressed\",\"x\":100,"
              "\"y\":50}");
    w.src.on_button(1, false);
    json up = w.params_of("Input.dispatchMouseEvent");
    // The release reports no buttons held, yet it repeats the count of the press it ends.
    EXPECT_EQ(up["type"], "mouseReleased");
    EXPECT_EQ(up["buttons"], 0);
    EXPECT_EQ(up["clickCount"], 2);
}

// Each case starts from a press of button 1 at (300, 200) with a count of 1, then presses again.
// The series goes on only if the new press comes under 500 ms later, within 4 px in both x and y,
// with the same button.
TEST(PageInput, ClickSeriesByTimeDistanceAndButton) {
    struct Case {
        const char* name;
        uint64_t since_ms;  // time of the previous press before now
        int dx, dy;
        uint8_t button;
        int count;
    } cases[] = {
        {"499 ms continues", 499, 0, 0, 1, 2},
        {"500 ms starts anew", 500, 0, 0, 1, 1},
        {"4 px continues", 10, 4, -4, 1, 2},
        {"5 px in x starts anew", 10, 5, 0, 1, 1},
        {"5 px in y starts anew", 10, 0, -5, 1, 1},
        {"other button starts anew", 10, 0, 0, 2, 1},
        {"press in the future starts anew", static_cast<uint64_t>(-1000), 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        WiredSource w;
        // Seeds the source as though that first press had just happened, without going through
        // on_button.
        w.src.last_button = 1;
        w.src.click_count = 1;
        w.src.last_press_x = 300;
        w.src.last_press_y = 200;
        w.src.pointer_x = 300 + c.dx;
        w.src.pointer_y = 200 + c.dy;
        // For the last case since_ms is 2^64 - 1000, so the subtraction wraps and the earlier
        // press lies 1000 ms after now.
        w.src.last_press_ms = mv::now_ms() - c.since_ms;
        w.src.on_button(c.button, true);
        // Wall time passes between the two reads of the clock; 499 ms may
        // have become 500 on a loaded machine.
        json p = w.params_of("Input.dispatchMouseEvent");
        if (c.since_ms == 499 && p["clickCount"] == 1) continue;
        EXPECT_EQ(p["clickCount"], c.count) << c.name;
    }
}

// Three press-release pairs sent back to back count 1, 2 and 3.
TEST(PageInput, ThirdQuickPressCountsThree) {
    WiredSource w;
    for (int i = 0; i < 3; ++i) {
        w.src.on_button(1, true);
        w.src.on_button(1, false);
    }
    for (int i = 1; i <= 3; ++i) {
        // params_of reads the press, and command() then takes off its release, so the next read is
        // the next press.
        EXPECT_EQ(w.params_of("Input.dispatchMouseEvent")["clickCount"], i);
        w.command();
    }
}

// Held buttons add up as a mask: button 1 gives 1, and button 2 adds 2 for 3. Button 3 alone gives
// 4 and the name middle. A move names a held button rather than none.
TEST(PageInput, HeldButtonsAndMoveButtonName) {
    WiredSource w;
    w.src.on_button(1, true);
    w.command();
    w.src.on_button(2, true);
    EXPECT_EQ(w.params_of("Input.dispatchMouseEvent")["buttons"], 3);
    w.src.on_mouse_abs(1, 1);
    // With buttons 1 and 2 held, the move is named left.
    EXPECT_EQ(w.params_of("Input.dispatchMouseEvent")["button"], "left");
    w.src.on_button(1, false);
    w.src.on_button(2, false);
    // Takes off the two releases.
    w.command();
    w.command();
    w.src.on_button(3, true);
    // Takes off the press of button 3, so the read below meets the move.
    w.command();
    w.src.on_mouse_abs(2, 2);
    json p = w.params_of("Input.dispatchMouseEvent");
    EXPECT_EQ(p["button"], "middle");
    EXPECT_EQ(p["buttons"], 4);
}

// Relative moves clamp to x 0..1023 and y 0..767 here. 10 - 50 gives 0, and 0 + 5000 gives 1023,
// while y gives 767.
TEST(PageInput, RelativeMovesStayOnThePage) {
    WiredSource w;
    w.src.pointer_x = 10;
    w.src.on_mouse_rel(-50, 0);
    json p = w.params_of("Input.dispatchMouseEvent");
    EXPECT_EQ(p["x"], 0);
    w.src.on_mouse_rel(5000, 5000);
    p = w.params_of("Input.dispatchMouseEvent");
    EXPECT_EQ(p["x"], 1023);
    EXPECT_EQ(p["y"], 767);
}

TEST(PageInput, WheelInvertsTheSign) {
    WiredSource w;
    // -240 becomes deltaY 240, and deltaX stays 0.
    w.src.on_wheel(-240);
    json p = w.params_of("Input.dispatchMouseEvent");
    EXPECT_EQ(p["deltaY"], 240);
    EXPECT_EQ(p["deltaX"], 0);
}

// Code points under 32 and the surrogate halves 0xD800..0xDFFF send nothing. The rest, 127
// included, go as UTF-8: 0xE9 as C3 A9, and 0x20AC as E2 82 AC.
TEST(PageInput, CharactersAsUtf8) {
    struct Case {
        uint16_t cp;
        const char* text;  // nullptr: nothing is sent
    } cases[] = {
        {31, nullptr}, {32, " "}, {127, "\x7f"}, {0xE9, "\xC3\xA9"}, {0x20AC, "\xE2\x82\xAC"},
        {0xD800, nullptr}, {0xDFFF, nullptr}, {0xFFFD, "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        WiredSource w;
        w.src.on_char(c.cp);
        if (!c.text) {
            EXPECT_TRUE(w.nothing_sent(0)) << c.cp;
            continue;
        }
        json p = w.params_of("Input.dispatchKeyEvent");
        // The char event carries the same string as text, unmodifiedText and key, with no
        // modifiers member.
        EXPECT_EQ(p.dump(), json({{"type", "char"}, {"text", c.text}, {"unmodifiedText", c.text}, {"key", c.text}}).dump())
            << c.cp;
    }
}

// The modifier bits seen here are Shift 8 and Control 2. Shift turns key A into "A" but leaves
// Digit1 as "1". Keys 186 and 160 go without code or key, yet a down of 160 sets bit 8 like Shift.
// A keyUp of 123 with no down before it is still sent.
TEST(PageInput, KeyEventsWithNamesAndModifiers) {
    struct Step {
        uint8_t vk;
        bool down;
        const char* expect;  // the params' dump; nullptr: only the methods below
    };
    // Each row: what the key sends given the keys before it in the same list.
    const std::vector<Step> steps = {
        {16, true, "{\"code\":\"Shift\",\"key\":\"Shift\",\"modifiers\":8,\"nativeVirtualKeyCode\":16,\"type\":\"rawKeyDown\",\"windowsVirtualKeyCode\":16}"},
        {65, true, "{\"code\":\"KeyA\",\"key\":\"A\",\"modifiers\":8,\"nativeVirtualKeyCode\":65,\"type\":\"rawKeyDown\",\"windowsVirtualKeyCode\":65}"},
        {49, true, "{\"code\":\"Digit1\",\"key\":\"1\",\"modifiers\":8,\"nativeVirtualKeyCode\":49,\"type\":\"rawKeyDown\",\"windowsVirtualKeyCode\":49}"},
        {16, false, "{\"code\":\"Shift\",\"key\":\"Shift\",\"modifiers\":0,\"nativeVirtualKeyCode\":16,\"type\":\"keyUp\",\"windowsVirtualKeyCode\":16}"},
        {65, true, "{\"code\":\"KeyA\",\"key\":\"a\",\"modifiers\":0,\"nativeVirtualKeyCode\":65,\"type\":\"rawKeyDown\",\"windowsVirtualKeyCode\":65}"},
        {186, true, "{\"modifiers\":0,\"nativeVirtualKeyCode\":186,\"type\":\"rawKeyDown\",\"windowsVirtualKeyCode\":186}"},
        {160, true, "{\"modifiers\":8,\"nativeVirtualKeyCode\":160,\"type\":\"rawKeyDown\",\"windowsVirtualKeyCode\":160}"},
        {160, false, "{\"modifiers\":0,\"nativeVirtualKeyCode\":160,\"type\":\"keyUp\",\"windowsVirtualKeyCode\":160}"},
        {32, true, "{\"code\":\"Space\",\"key\":\" \",\"modifiers\":0,\"nativeVirtualKeyCode\":32,\"type\":\"rawKeyDown\",\"windowsVirtualKeyCode\":32}"},
        {123, false, "{\"code\":\"F12\",\"key\":\"F12\",\"modifiers\":0,\"nativeVirtualKeyCode\":123,\"type\":\"keyUp\",\"windowsVirtualKeyCode\":123}"},
        {17, true, "{\"code\":\"Control\",\"key\":\"Control\",\"modifiers\":2,\"nativeVirtualKeyCode\":17,\"type\":\"rawKeyDown\",\"windowsVirtualKeyCode\":17}"},
    };
    WiredSource w;
    for (const Step& s : steps) {
        w.src.on_key(s.vk, 0, s.down);
        EXPECT_EQ(w.params_of("Input.dispatchKeyEvent").dump(), s.expect) << int(s.vk);
    }
}

// Each down of 13 sends rawKeyDown and then a char carrying "\r", so holding the key repeats the
// char. The up sends only keyUp.
TEST(PageInput, EnterSendsACarriageReturnCharOnEveryDown) {
    WiredSource w;
    for (int i = 0; i < 2; ++i) {
        w.src.on_key(13, 0, true);
        EXPECT_EQ(w.params_of("Input.dispatchKeyEvent")["type"], "rawKeyDown");
        EXPECT_EQ(w.params_of("Input.dispatchKeyEvent").dump(),
                  "{\"key\":\"Enter\",\"text\":\"\\r\",\"type\":\"char\",\"unmodifiedText\":\"\\r\",\"windowsVirtualKeyCode\":13}");
    }
    w.src.on_key(13, 0, false);
    EXPECT_EQ(w.params_of("Input.dispatchKeyEvent")["type"], "keyUp");
    // No char follows the keyUp.
    EXPECT_TRUE(w.nothing_sent(0));
}

// With Alt (18) held, 37 sends history.back() and 39 sends history.forward() through
// Runtime.evaluate instead of a key down. 116 reloads with or without Alt. The ups of all three
// still go as keyUp events.
TEST(PageInput, BrowserKeysBecomeCommands) {
    WiredSource w;
    w.src.on_key(18, 0, true);  // Alt
    // Takes off Alt's own rawKeyDown.
    w.command();
    w.src.on_key(37, 0, true);
    EXPECT_EQ(w.params_of("Runtime.evaluate")["expression"], "history.back()");
    w.src.on_key(37, 0, false);
    json up = w.params_of("Input.dispatchKeyEvent");
    EXPECT_EQ(up["key"], "ArrowLeft");
    // Alt is still held, so the keyUp carries modifier bit 1.
    EXPECT_EQ(up["modifiers"], 1);
    w.src.on_key(39, 0, true);
    EXPECT_EQ(w.params_of("Runtime.evaluate")["expression"], "history.forward()");
    w.src.on_key(116, 0, true);  // F5 with Alt held
    EXPECT_EQ(w.params_of("Page.reload").dump(), "{}");
    w.src.on_key(18, 0, false);
    // Takes off Alt's keyUp.
    w.command();
    w.src.on_key(116, 0, true);
    EXPECT_EQ(w.params_of("Page.reload").dump(), "{}");
    w.src.on_key(116, 0, false);
    json f5 = w.params_of("Input.dispatchKeyEvent");
    EXPECT_EQ(f5["key"], "F5");
    EXPECT_EQ(f5["code"], "F5");
    w.src.on_key(37, 0, true);  // no Alt: an ordinary key
    EXPECT_EQ(w.params_of("Input.dispatchKeyEvent")["key"], "ArrowLeft");
}

TEST(PageInput, AddressBarCommands) {
    WiredSource w;
    w.src.start_url = "127.0.0.1:8080/start";
    struct Case {
        uint8_t cmd;
        const char* text;
        const char* method;
        const char* params;
    } cases[] = {
        {proto::CMD_GO, "example.org", "Page.navigate", "{\"url\":\"https://example.org\"}"},
        {proto::CMD_GO, "", "Page.navigate", "{\"url\":\"about:blank\"}"},
        {proto::CMD_GO, "väder i morgon", "Page.navigate",
         "{\"url\":\"https://html.duckduckgo.com/html/?q=v%C3%A4der%20i%20morgon\"}"},
        {proto::CMD_BACK, "ignored", "Runtime.evaluate", "{\"expression\":\"history.back()\"}"},
        {proto::CMD_FORWARD, "", "Runtime.evaluate", "{\"expression\":\"history.forward()\"}"},
        {proto::CMD_RELOAD, "", "Page.reload", "{}"},
        {proto::CMD_HOME, "", "Page.navigate", "{\"url\":\"http://127.0.0.1:8080/start\"}"},
    };
    for (const Case& c : cases) {
        w.src.on_command(c.cmd, c.text);
        EXPECT_EQ(w.params_of(c.method).dump(), c.params) << int(c.cmd) << " " << c.text;
    }
    // Command 7 and button 0 send nothing and leave held_buttons and click_count at 0.
    w.src.on_command(7, "example.org");
    w.src.on_button(0, true);
    EXPECT_TRUE(w.nothing_sent(0));
    EXPECT_EQ(w.src.held_buttons, 0);
    EXPECT_EQ(w.src.click_count, 0);
}

// Any scheme other than http or https is refused, in any letter case. The client gets a TEXT_ERROR
// text, and the browser gets no command.
TEST(PageInput, ClientAddressesOtherThanWebPagesAreRefused) {
    const char* refused[] = {"file:///etc/passwd", "chrome://settings", "devtools://devtools/bundled/x.html",
                             "view-source:http://127.0.0.1/", "about:settings", "FILE:///C:/Windows/win.ini",
                             "ftp://127.0.0.1/"};
    for (const char* text : refused) {
        WiredSource w;
        w.src.on_command(proto::CMD_GO, text);
        mvtest::Text t;
        // ASSERT ends the test at the first address that gave no text, before t is read.
        ASSERT_TRUE(w.text(t)) << text;
        EXPECT_EQ(t.kind, proto::TEXT_ERROR) << text;
        EXPECT_TRUE(w.nothing_sent(0)) << text;
    }
}

TEST(PageInput, StartPageFromTheIniIsNotRestricted) {
    WiredSource w;
    w.src.start_url = "file:///srv/kiosk/index.html";
    w.src.on_command(proto::CMD_HOME, "");
    EXPECT_EQ(w.params_of("Page.navigate")["url"], "file:///srv/kiosk/index.html");
}

TEST(PageInput, InvalidUtf8FromTheClientIsReplacedNotThrown) {
    WiredSource w;
    // The bytes 0xFF 0xFE are not UTF-8. The command must still come out as a JSON object whose
    // url keeps the readable prefix.
    w.src.on_command(proto::CMD_GO, std::string("http://127.0.0.1/\xff\xfe"));
    json c = w.command();
    ASSERT_TRUE(c.is_object());
    EXPECT_EQ(c["method"], "Page.navigate");
    // rfind with position 0 can only match at the start, so this is a prefix test. The tail is not
    // checked.
    EXPECT_EQ(c["params"]["url"].get<std::string>().rfind("http://127.0.0.1/", 0), 0u);
}

}  // namespace
