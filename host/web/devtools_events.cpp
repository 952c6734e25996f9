// The DevTools event loop: replies (title, user agent, navigation history),
// events (screencast pictures, main-frame addresses, loads, history moves,
// new targets, JavaScript dialogs) and get_frame.
#include <algorithm>
#include <cstring>

#include "host/session.h"
#include "host/web/screencast_picture.h"
#include "host/web/socket_wait.h"
#include "host/web/web_source.h"
#include "host/web/websocket.h"
#include "proto/protocol.h"

namespace mv {

namespace {

using nlohmann::json;

const char* const kAddressMember = "mvAddress";

// The member's string, or null when it is missing or not a string.
const std::string* string_member(const json& obj, const char* name) {
    const auto it = obj.find(name);
    return (it != obj.end() && it->is_string()) ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

void WebSource::devtools_loop() {
    std::string text;
    std::vector<uint8_t> file, picture;
    while (running.load()) {
        if (!ws_receive(&sock, text, send_mutex)) break;
        handle_message(text, file, picture, socket_readable(sock, 0));
    }
    running.exchange(false);
    {
        std::lock_guard<std::mutex> lock(reply_mutex);
        loop_ended = true;
    }
    reply_cv.notify_all();
}

void WebSource::handle_message(const std::string& text, std::vector<uint8_t>& file, std::vector<uint8_t>& picture,
                               bool more_waiting) {
    const json msg = json::parse(text, nullptr, false);
    if (msg.is_object()) {
        const auto method = msg.find("method");
        if (method == msg.end()) {
            on_reply(msg);
        } else if (method->is_string()) {
            const auto params = msg.find("params");
            static const json empty = json::object();
            on_event(method->get_ref<const std::string&>(), params != msg.end() ? *params : empty);
        }
    }
    if (!pending_picture.empty() && (!more_waiting || now_ms() - pending_since_ms >= kMaxDecodeDelayMs))
        decode_pending(file, picture);
}

void WebSource::decode_pending(std::vector<uint8_t>& file, std::vector<uint8_t>& picture) {
    base64_decode(pending_picture, file);
    pending_picture.clear();
    int32_t w = 0, h = 0;
    // The page is drawn at a device scale of 1; twice its size leaves
    // room for a browser that draws at 2 and still refuses a picture
    // that no page of ours could give.
    const auto limit = [](int32_t side) {
        return static_cast<int32_t>(std::min<int64_t>(2 * int64_t(side), kMaxPictureSide));
    };
    if (decode_picture(file, picture, w, h, limit(page_width), limit(page_height))) store_picture(picture, w, h);
}

void WebSource::on_reply(const json& msg) {
    const auto id = msg.find("id");
    if (id != msg.end() && id->is_number_integer()) {
        // Only open's wait for Page.enable looks at this.
        const int64_t value = id->get<int64_t>();
        std::lock_guard<std::mutex> lock(reply_mutex);
        if (value > highest_reply_id && value <= INT32_MAX) highest_reply_id = static_cast<int32_t>(value);
        reply_cv.notify_all();
    }
    const auto result = msg.find("result");
    if (result == msg.end() || !result->is_object() || result->empty()) return;
    const auto inner = result->find("result");
    if (inner != result->end() && inner->is_object()) {
        if (const std::string* title = string_member(*inner, "value")) send_client_text(proto::TEXT_TITLE, *title);
        // The answer to the one address query after the first load.
        const auto value = inner->find("value");
        if (value != inner->end() && value->is_object()) {
            if (const std::string* address = string_member(*value, kAddressMember))
                send_client_text(proto::TEXT_ADDRESS, *address);
        }
    }
    // The answer to a history query: the title of the entry now shown.
    const auto entries = result->find("entries");
    const auto current = result->find("currentIndex");
    if (entries != result->end() && entries->is_array() && current != result->end() && current->is_number_integer()) {
        const int64_t index = current->get<int64_t>();
        if (index >= 0 && static_cast<uint64_t>(index) < entries->size() && (*entries)[index].is_object()) {
            if (const std::string* title = string_member((*entries)[index], "title"))
                send_client_text(proto::TEXT_TITLE, *title);
        }
    }
    if (const std::string* agent = string_member(*result, "userAgent")) {
        std::string ua = *agent;
        const size_t at = ua.find("HeadlessChrome");
        if (at != std::string::npos) ua.replace(at, 14, "Chrome");
        send_command("Emulation.setUserAgentOverride",
                     {{"userAgent", ua}, {"acceptLanguage", "sv-SE,sv;q=0.9,en;q=0.8"}});
    }
}

void WebSource::on_event(const std::string& method, const json& params) {
    if (!params.is_object()) {
        // Parameters of another shape carry nothing we could use; a
        // screencast frame still gets its acknowledgement.
        if (method == "Page.screencastFrame") send_command("Page.screencastFrameAck", {{"sessionId", nullptr}});
        return;
    }
    if (method == "Page.screencastFrame") {
        const auto sid = params.find("sessionId");
        send_command("Page.screencastFrameAck", {{"sessionId", sid != params.end() ? *sid : json(nullptr)}});
        const std::string* data = string_member(params, "data");
        if (!data) return;
        if (pending_picture.empty()) pending_since_ms = now_ms();
        pending_picture.assign(*data);
    } else if (method == "Page.frameNavigated") {
        const auto frame = params.find("frame");
        if (frame == params.end() || !frame->is_object()) return;
        if (frame->contains("parentId")) return;
        // An error page stands for the address that failed: that one goes to
        // the address bar, so Enter or reload tries it again.
        const std::string* failed = string_member(*frame, "unreachableUrl");
        const auto url = frame->find("url");
        if (failed && !failed->empty()) {
            send_client_text(proto::TEXT_ADDRESS, *failed);
        } else if (url == frame->end()) {
            send_client_text(proto::TEXT_ADDRESS, "");
        } else if (url->is_string()) {
            send_client_text(proto::TEXT_ADDRESS, url->get_ref<const std::string&>());
        } else {
            return;
        }
        // A page restored from the back-forward cache fires no load, so its
        // title is taken from the history entry instead, and its screencast
        // is started afresh at once (see the load below).
        document_committed = true;
        const std::string* type = string_member(params, "type");
        if (type && *type != "Navigation") {
            send_command("Page.getNavigationHistory", json::object());
            restart_screencast();
        }
    } else if (method == "Page.navigatedWithinDocument") {
        // Back, forward or an anchor within the page: no load, no new document.
        send_command("Page.getNavigationHistory", json::object());
    } else if (method == "Target.targetCreated") {
        on_target_created(params);
    } else if (method == "Page.loadEventFired" || method == "Page.domContentEventFired") {
        send_command("Runtime.evaluate", {{"expression", "document.title"}, {"returnByValue", true}});
        // The browser can lose the screencast when a new document takes the
        // page's place (a start refused while the first page commits, or
        // pictures of the old document still unacknowledged at the switch),
        // and a page that then stands still never sends another picture.
        // Pictures of the old document may still come after the commit, so
        // none of them proves the screencast alive: every loaded document
        // gets it started afresh, which also sends its picture at once.
        if (method == "Page.loadEventFired" && document_committed) restart_screencast();
        if (method == "Page.loadEventFired" && !address_asked) {
            // Now and then the browser sends no frameNavigated for the start
            // page; its address is asked for once, as an object so that the
            // reply cannot be taken for a title.
            address_asked = true;
            send_command("Runtime.evaluate", {{"expression", std::string("({") + kAddressMember + ":location.href})"},
                                              {"returnByValue", true}});
        }
    } else if (method == "Page.javascriptDialogOpening") {
        send_command("Page.handleJavaScriptDialog", {{"accept", true}});
    }
}

void WebSource::restart_screencast() {
    document_committed = false;
    send_command("Page.stopScreencast", json::object());
    send_command("Page.startScreencast", screencast_params);
}

void WebSource::on_target_created(const json& params) {
    const auto info = params.find("targetInfo");
    if (info == params.end() || !info->is_object()) return;
    const std::string* type = string_member(*info, "type");
    const std::string* id = string_member(*info, "targetId");
    if (!type || *type != "page" || !id || *id == page_target) return;
    // A second page (a new tab or window from a shortcut, a help page, a
    // pop-up) would take the screencast's place and cost a renderer: it is
    // closed at once, and a web address it was opened for is shown in the
    // streamed page instead.
    send_command("Target.closeTarget", {{"targetId", *id}});
    const std::string* url = string_member(*info, "url");
    if (url && (url->rfind("http://", 0) == 0 || url->rfind("https://", 0) == 0))
        send_command("Page.navigate", {{"url", *url}});
}

void WebSource::store_picture(std::vector<uint8_t>& picture, int32_t w, int32_t h) {
    std::lock_guard<std::mutex> lock(frame_mutex);
    // The decoded rows change places with the old picture's storage, which
    // the next decode reuses: no copy under the lock.
    latest.pixels.swap(picture);
    latest.width = w;
    latest.height = h;
    latest.stride = w * 4;
    latest.format = PIXEL_RGBX;
    latest.seq = ++frame_counter;
}

bool WebSource::get_frame(CapturedFrame& frame, uint64_t last_seq) {
    std::lock_guard<std::mutex> lock(frame_mutex);
    if (latest.width == 0 || latest.seq == last_seq) return false;
    frame.pixels.resize(latest.pixels.size());
    if (!latest.pixels.empty()) std::memcpy(frame.pixels.data(), latest.pixels.data(), latest.pixels.size());
    frame.width = latest.width;
    frame.height = latest.height;
    frame.stride = latest.stride;
    frame.format = latest.format;
    frame.seq = latest.seq;
    return true;
}

}  // namespace mv
