// The client's keys, characters, pointer, buttons, wheel and address-bar
// commands as DevTools input and navigation commands on the page.
#include "host/session.h"
#include "host/util.h"
#include "host/web/page_keys.h"
#include "host/web/web_address.h"
#include "host/web/web_source.h"
#include "proto/protocol.h"

namespace mv {

using nlohmann::json;

// The position is kept for relative moves, buttons and the wheel. The button reported is the first
// held one in the order left, right, middle: held_buttons 6 gives "right".
void WebSource::on_mouse_abs(int x, int y) {
    pointer_x = x;
    pointer_y = y;
    const char* name = (held_buttons & 1) ? "left" : (held_buttons & 2) ? "right" : (held_buttons & 4) ? "middle" : "none";
    send_command("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", x}, {"y", y},
                                              {"modifiers", held_modifiers}, {"buttons", held_buttons},
                                              {"button", name}});
}

void WebSource::on_mouse_rel(int dx, int dy) {
    // The sum is done in 64 bits so a large delta cannot overflow before clamping to 0 through
    // page size minus 1. For example, x 10 and dx -25 give -15, which clamps to 0.
    int64_t x = static_cast<int64_t>(pointer_x) + dx;
    int64_t y = static_cast<int64_t>(pointer_y) + dy;
    if (x > page_width - 1) x = page_width - 1;
    if (x < 0) x = 0;
    if (y > page_height - 1) y = page_height - 1;
    if (y < 0) y = 0;
    on_mouse_abs(static_cast<int>(x), static_cast<int>(y));
}

void WebSource::on_button(uint8_t button, bool down) {
    // Only buttons 1 to 3 are handled; button_bit and button_name map them to left, right and
    // middle.
    if (button < 1 || button > 3) return;
    const char* type = "mouseReleased";
    if (down) {
        const uint64_t t = now_ms();
        const int32_t ddx = pointer_x - last_press_x, ddy = pointer_y - last_press_y;
        // A press continues the series when it is the same button, at most 499 ms after the last
        // press, and within 4 pixels each way. A second left press 300 ms later and 3 px off sends
        // clickCount 2.
        const bool series = button == last_button && t - last_press_ms <= 499 && ddx >= -4 && ddx <= 4 &&
                            ddy >= -4 && ddy <= 4;
        click_count = series ? click_count + 1 : 1;
        last_press_ms = t;
        held_buttons |= button_bit(button);
        last_button = button;
        last_press_x = pointer_x;
        last_press_y = pointer_y;
        type = "mousePressed";
    } else {
        // A release keeps click_count, so it carries the same count as the press it ends.
        held_buttons &= ~button_bit(button);
    }
    send_command("Input.dispatchMouseEvent", {{"type", type}, {"x", pointer_x}, {"y", pointer_y},
                                              {"button", button_name(button)}, {"buttons", held_buttons},
                                              {"clickCount", click_count}, {"modifiers", held_modifiers}});
}

void WebSource::on_wheel(int delta) {
    // The sign is flipped: a client delta of 120 becomes deltaY -120.
    send_command("Input.dispatchMouseEvent", {{"type", "mouseWheel"}, {"x", pointer_x}, {"y", pointer_y},
                                              {"deltaX", 0}, {"deltaY", -delta}, {"modifiers", held_modifiers}});
}

void WebSource::on_char(uint16_t code_point) {
    const std::string text = char_utf8(code_point);
    // char_utf8 gives "" for control characters and surrogate halves, so those are dropped here.
    if (text.empty()) return;
    send_command("Input.dispatchKeyEvent", {{"type", "char"}, {"text", text}, {"unmodifiedText", text}, {"key", text}});
}

void WebSource::on_key(uint8_t vk, uint16_t scan, bool down) {
    (void)scan;
    const int32_t bit = modifier_bit(vk);
    // Modifier keys only change held_modifiers here and still go on to the page as ordinary key
    // events below.
    if (bit != 0) {
        if (down) held_modifiers |= bit;
        else held_modifiers &= ~bit;
    } else if (down) {
        // Alt+ArrowLeft, Alt+ArrowRight and F5 become navigation on press and return before any
        // key event is sent. Their releases still reach the page as keyUp.
        if (vk == 37 && (held_modifiers & MOD_ALT)) return on_command(proto::CMD_BACK, "");
        if (vk == 39 && (held_modifiers & MOD_ALT)) return on_command(proto::CMD_FORWARD, "");
        if (vk == 116) return on_command(proto::CMD_RELOAD, "");
    }
    json params = {{"type", down ? "rawKeyDown" : "keyUp"}, {"windowsVirtualKeyCode", vk},
                   {"nativeVirtualKeyCode", vk}, {"modifiers", held_modifiers}};
    std::string key, code;
    // key and code are added only for keys in key_names; any other key carries just its virtual
    // key codes.
    if (key_names(vk, (held_modifiers & MOD_SHIFT) != 0, key, code)) {
        params["key"] = key;
        params["code"] = code;
    }
    send_command("Input.dispatchKeyEvent", params);
    // Enter also gets a char event with "\r", which on_char can never send because char_utf8 drops
    // everything below 32.
    if (vk == 13 && down)
        send_command("Input.dispatchKeyEvent", {{"type", "char"}, {"text", "\r"}, {"unmodifiedText", "\r"},
                                                {"key", "Enter"}, {"windowsVirtualKeyCode", 13}});
}

void WebSource::on_command(uint8_t command, const std::string& text) {
    switch (command) {
    case proto::CMD_GO: {
        // A refused address is logged with both the session name and the address passed through
        // log_safe, and the client gets an error text; nothing is navigated.
        const std::string url = normalize_url(text);
        if (!client_address_allowed(url)) {
            log_msg("webb: %s: adressen nekas: %s", session ? log_safe(session->name).c_str() : "?",
                    log_safe(url).c_str());
            send_client_text(proto::TEXT_ERROR, "Adressen tillåts inte (bara http, https och about:blank)");
            return;
        }
        send_command("Page.navigate", {{"url", url}});
        break;
    }
    // Back and forward run the page's own history calls rather than a navigation command.
    case proto::CMD_BACK: send_command("Runtime.evaluate", {{"expression", "history.back()"}}); break;
    case proto::CMD_FORWARD: send_command("Runtime.evaluate", {{"expression", "history.forward()"}}); break;
    case proto::CMD_RELOAD: send_command("Page.reload", json::object()); break;
    // Home gets the same normalization but no client_address_allowed check.
    case proto::CMD_HOME: send_command("Page.navigate", {{"url", normalize_url(start_url)}}); break;
    default: break;
    }
}

}  // namespace mv
