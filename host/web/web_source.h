// The web source ("webb"): a headless Chrome or Edge of its own per client,
// driven over DevTools; its screencast pictures are the source's pictures and
// the client's keys, mouse and address bar become browser input and
// navigation.
//
// Threads: open and close run on the client thread while the source is not
// installed; the input operations run on the client thread and get_frame /
// is_alive on the stream thread, both under the session's source lock; the
// event thread (devtools_loop) reads every DevTools message. Commands from
// all of them go out whole under send_mutex; latest and frame_counter are
// guarded by frame_mutex. The event thread never writes width and height.
#ifndef MV_HOST_WEB_WEB_SOURCE_H
#define MV_HOST_WEB_WEB_SOURCE_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/source.h"
#include "host/util.h"

namespace mv {

struct Session;
struct AudioCap;
struct BrowserProc;

class WebSource : public Source {
public:
    // How long a picture may wait for its decode while messages keep
    // coming: the stream still gets about ten pictures a second from a
    // browser that sends faster than they are decoded.
    static constexpr uint64_t kMaxDecodeDelayMs = 100;

    WebSource() = default;
    ~WebSource() override;

    bool open(Session& session, const AppCfg& app, std::string& error) override;
    void close() override;
    bool get_frame(CapturedFrame& frame, uint64_t last_seq) override;
    bool absolute_pointer() const override { return true; }
    bool is_alive() override { return running.load(); }
    void on_key(uint8_t vk, uint16_t scan, bool down) override;
    void on_char(uint16_t code_point) override;
    void on_mouse_rel(int dx, int dy) override;
    void on_mouse_abs(int x, int y) override;
    void on_button(uint8_t button, bool down) override;
    void on_wheel(int delta) override;
    void on_command(uint8_t command, const std::string& text) override;

    // Sends one DevTools command; a failed write is noticed by the event loop.
    void send_command(const std::string& method, const nlohmann::json& params);

    // Steps of open after the browser reported its port: finds the page
    // target, connects, starts the event thread and sends the initial
    // commands. Also what tests drive against a fake DevTools peer.
    bool connect_devtools(int32_t port, std::string& error);

    // Acts on one DevTools message (reply or event). file and picture are
    // the decode buffers the caller keeps between messages. A screencast
    // picture is acknowledged at once but decoded only when no further
    // message is waiting (more_waiting false) or it has waited
    // kMaxDecodeDelayMs: the browser drops the pictures it takes while two
    // are unacknowledged, and the last picture of a page that then stands
    // still would be lost for good. A newer picture replaces one not yet
    // decoded.
    void handle_message(const std::string& text, std::vector<uint8_t>& file, std::vector<uint8_t>& picture,
                        bool more_waiting = false);

    Session* session = nullptr;
    BrowserProc* browser_process = nullptr;
    uint32_t browser_pid = 0;
    sock_t sock = INVALID_SOCK;
    std::mutex send_mutex;
    std::thread event_thread;
    std::atomic<bool> running{false};
    std::mutex frame_mutex;
    CapturedFrame latest;
    uint64_t frame_counter = 0;
    int32_t page_width = 1024;
    int32_t page_height = 768;
    std::atomic<int32_t> next_id{10};
    int32_t held_modifiers = 0;
    int32_t held_buttons = 0;
    int32_t pointer_x = 0, pointer_y = 0;
    int32_t click_count = 0;
    int32_t last_button = 0;
    uint64_t last_press_ms = 0;
    int32_t last_press_x = 0, last_press_y = 0;
    std::string start_url;
    std::string profile_dir;
    AudioCap* audio = nullptr;
    bool scale_in_browser = false;
    std::string format = "png";
    // Target id of the streamed page; set before the event thread starts.
    std::string page_target;
    // The parameters of Page.startScreencast; set before the event thread starts.
    nlohmann::json screencast_params = nlohmann::json::object();

private:
    void devtools_loop();
    void on_reply(const nlohmann::json& msg);
    void on_event(const std::string& method, const nlohmann::json& params);
    void decode_pending(std::vector<uint8_t>& file, std::vector<uint8_t>& picture);
    void restart_screencast();
    void on_target_created(const nlohmann::json& params);
    void store_picture(std::vector<uint8_t>& picture, int32_t w, int32_t h);
    void kill_browser();
    void send_client_text(uint8_t kind, const std::string& text);
    // Waits until a reply to a command with an id of at least id has arrived
    // (or the connection ended, or timeout_ms passed).
    bool wait_reply(int32_t id, int timeout_ms);

    // Guards highest_reply_id and loop_ended; reply_cv tells of both.
    std::mutex reply_mutex;
    std::condition_variable reply_cv;
    int32_t highest_reply_id = 0;
    bool loop_ended = false;  // set by the event thread as its last step
    bool address_asked = false;  // event thread only: the page's address was asked for after its first load
    // Event thread only: the base64 text of the newest picture not yet
    // decoded (empty when none waits), and when the oldest of the pictures
    // it replaced arrived.
    std::string pending_picture;
    uint64_t pending_since_ms = 0;
    // Event thread only: a new main document has committed since the
    // screencast was last started.
    bool document_committed = false;
};

// The factory of "webb": a new, unopened web source; the caller owns it.
Source* make_web_source(const AppCfg& app);

// The browser's arguments for a profile folder and page size, in order;
// no_sandbox adds "--no-sandbox" before the first page.
std::vector<std::string> browser_arguments(const std::string& profile_dir, int32_t width, int32_t height,
                                           bool no_sandbox);

}  // namespace mv

#endif
