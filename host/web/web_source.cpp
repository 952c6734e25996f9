// The web source's life: registration, open (browser, profile folder,
// DevTools connection, first commands) and close.
#include "host/web/web_source.h"

#include <cstdio>

#include "host/desktop/audio_cap.h"
#include "host/registrars.h"
#include "host/session.h"
#include "host/web/browser.h"
#include "host/web/devtools_discovery.h"
#include "host/web/web_address.h"
#include "host/web/web_profiles.h"
#include "host/web/websocket.h"
#include "proto/protocol.h"

namespace mv {

namespace {

// Keeps all browsing in the one streamed page: window.open navigates this
// page instead, and links with a target open here.
const char* const kPageScript =
    "window.open=function(u){if(u)location.href=u;return window};"
    "document.addEventListener('click',function(e){var a=e.target&&e.target.closest&&"
    "e.target.closest('a[target]');if(a)a.target='_self';},true);";

constexpr int kPortPolls = 150;
constexpr int kTargetAttempts = 50;
// How long open waits for Page.enable's reply before the first navigation;
// without it the start page's frameNavigated is sometimes never sent.
constexpr int kPageEnableWaitMs = 30000;
// How long close lets the event loop end by itself after the shutdown.
constexpr int kLoopEndWaitMs = 1000;

}  // namespace

Source* make_web_source(const AppCfg& app) {
    (void)app;
    return new WebSource();
}

void register_web() {
    register_source("webb", make_web_source);
}

std::vector<std::string> browser_arguments(const std::string& profile_dir, int32_t width, int32_t height,
                                           bool no_sandbox) {
    // No --remote-allow-origins: our handshake sends no Origin header, and the
    // browser checks origins only when one is sent; leaving it out keeps web
    // pages from reaching the DevTools port.
    std::vector<std::string> args = {
        "--headless=new",
        "--remote-debugging-port=0",
        "--user-data-dir=" + profile_dir,
        "--window-size=" + std::to_string(width) + "," + std::to_string(height),
        "--no-first-run",
        "--no-default-browser-check",
        "--autoplay-policy=no-user-gesture-required",
        "--disable-features=Translate,MediaRouter",
        "--lang=sv-SE",
        "--force-device-scale-factor=1",
        "--hide-scrollbars=false",
        "--disable-background-timer-throttling",
        "--disable-renderer-backgrounding",
    };
    if (no_sandbox) args.push_back("--no-sandbox");
    args.push_back("about:blank");
    return args;
}

WebSource::~WebSource() = default;

void WebSource::send_command(const std::string& method, const nlohmann::json& params) {
    const int32_t id = next_id.fetch_add(1);
    const std::string text = devtools_command_text(id, method, params);
    ws_send_text(sock, send_mutex, text);
}

void WebSource::send_client_text(uint8_t kind, const std::string& text) {
    if (session) send_text(*session, kind, text);
}

bool WebSource::wait_reply(int32_t id, int timeout_ms) {
    std::unique_lock<std::mutex> lock(reply_mutex);
    return reply_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return highest_reply_id >= id || !running.load(); }) &&
           highest_reply_id >= id;
}

bool WebSource::open(Session& s, const AppCfg& app, std::string& error) {
    session = &s;
    page_width = ini_get_int(app.keys, "bredd", 1024);
    page_height = ini_get_int(app.keys, "hojd", 768);
    start_url = ini_get(app.keys, "url", default_start_url);
    scale_in_browser = ini_get(app.keys, "skala_i_webblasaren", "0") == "1";
    format = ini_get(app.keys, "format", "png");
    std::string server_browser;
    if (const KeyMap* server = find_section(server_config.sections, "server"))
        server_browser = ini_get(*server, "webblasare", "");
    const std::string wish = ini_get(app.keys, "webblasare", server_browser);

    const std::string browser = find_browser(wish);
    if (browser.empty()) {
        error = "hittar varken Chrome eller Edge (ange webblasare= i ini-filen)";
        return false;
    }

    profile_dir = claim_profile(s.name);
    // A browser that an earlier host left behind would keep the folder and
    // hand this start over to itself.
    if (end_browsers_of_profile(profile_dir, 3000) > 0)
        log_msg("webb: avslutade en kvarlämnad webbläsare med profil %s", profile_dir.c_str());
    make_dirs(profile_dir);
    const std::string port_file = profile_dir + "/DevToolsActivePort";
    std::remove(port_file.c_str());

    const bool no_sandbox = browser_needs_no_sandbox();
    if (no_sandbox) log_msg("webb: startar webbläsaren med --no-sandbox (värden körs som root)");
    if (!launch_hidden(browser_process, browser_pid, browser,
                       browser_arguments(profile_dir, page_width, page_height, no_sandbox))) {
        error = "kunde inte starta " + browser;
        return false;
    }
    log_msg("webb: %s (pid %u), profil %s", browser.c_str(), browser_pid, profile_dir.c_str());

    int32_t port = 0;
    for (int poll = 1; poll <= kPortPolls; ++poll) {
        sleep_ms(100);
        port = read_devtools_port(port_file);
        if (!browser_running(browser_process) || port != 0) break;
    }
    if (port == 0) {
        error = "webbläsaren svarade inte";
        kill_browser();
        return false;
    }
    if (!connect_devtools(port, error)) {
        kill_browser();
        return false;
    }

    audio = audio_capture_process(browser_pid, &s.audio);
    if (!audio) log_msg("%s", no_sound_log_line());
    return true;
}

bool WebSource::connect_devtools(int32_t port, std::string& error) {
    std::string ws_url;
    for (int attempt = 1; attempt <= kTargetAttempts && ws_url.empty(); ++attempt) {
        ws_url = first_page_ws_url(http_body(fetch_target_list(port)));
        if (ws_url.empty() && attempt < kTargetAttempts) sleep_ms(100);
    }
    const std::string path = devtools_path(ws_url);
    if (path.empty() || !ws_connect(&sock, port, path)) {
        error = "kunde inte ansluta till DevTools";
        return false;
    }
    // The page's target id ends its WebSocket path ("/devtools/page/<id>").
    page_target = path.substr(path.rfind('/') + 1);
    screencast_params = {{"format", format}, {"quality", 85}, {"everyNthFrame", 1}};
    if (scale_in_browser && session) {
        screencast_params["maxWidth"] = session->width;
        screencast_params["maxHeight"] = session->height;
    }

    running.exchange(true);
    event_thread = std::thread([this] { devtools_loop(); });

    send_command("Browser.getVersion", nlohmann::json::object());
    const int32_t enable_id = next_id.load();
    send_command("Page.enable", nlohmann::json::object());
    send_command("Emulation.setDeviceMetricsOverride",
                 {{"width", page_width}, {"height", page_height}, {"deviceScaleFactor", 1}, {"mobile", false}});
    send_command("Page.addScriptToEvaluateOnNewDocument", {{"source", kPageScript}});
    if (!wait_reply(enable_id, kPageEnableWaitMs) && running.load())
        log_msg("webb: inget svar på Page.enable, startsidan öppnas ändå");
    send_command("Page.navigate", {{"url", normalize_url(start_url)}});
    send_command("Page.startScreencast", screencast_params);
    // Every other page the browser opens (keyboard shortcuts, pop-ups) is
    // reported and closed, so that the streamed page stays the only one.
    send_command("Target.setDiscoverTargets", {{"discover", true}});

    width = page_width;
    height = page_height;
    return true;
}

void WebSource::kill_browser() {
    end_browser(browser_process, 3000);
}

void WebSource::close() {
    running.exchange(false);
    if (audio) {
        audio_capture_stop(audio);
        audio = nullptr;
    }
    kill_browser();
    // Wakes the event thread's receive even when the browser could not be
    // ended (or a peer keeps the connection open), so the join cannot hang.
    if (sock != INVALID_SOCK) sock_shutdown(sock);
    {
        // Lets a wait for a reply in open see the end at once.
        std::lock_guard<std::mutex> lock(reply_mutex);
    }
    reply_cv.notify_all();
    bool closed_early = false;
    if (event_thread.joinable()) {
        // Windows does not end a blocked receive on shutdown; it ends when the
        // peer closes too. A peer that keeps its side open (a browser that
        // could not be ended) would hold the join forever, so after a grace
        // time the handle is closed under the receive as a last resort.
        std::unique_lock<std::mutex> lock(reply_mutex);
        const bool ended = reply_cv.wait_for(lock, std::chrono::milliseconds(kLoopEndWaitMs), [&] { return loop_ended; });
        lock.unlock();
        if (!ended && sock != INVALID_SOCK) {
            sock_close(sock);
            closed_early = true;
        }
        event_thread.join();
    }
    if (sock != INVALID_SOCK) {
        if (!closed_early) sock_close(sock);
        sock = INVALID_SOCK;
    }
    release_profile(profile_dir);
}

}  // namespace mv
