// One client session: the hello (complete within HELLO_TIMEOUT_MS) and its
// clamping, SRV_CONFIG, the key check (after the wait that repeated wrong
// keys from the same address have earned), the app list, launch and menu,
// routing of input into the running source (with the inverse letterbox for
// absolute positions) and the teardown. The lines of time-outs and of
// sessions that launch nothing are folded per address, so a loop of them
// cannot flood the log.
// Every message to the client leaves through send_message (pictures through
// send_frame).
#include "host/session.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <cstring>
#include <system_error>
#include <thread>

#include "host/config.h"
#include "host/key_guard.h"
#include "host/line_fold.h"
#include "host/stream.h"
#include "proto/protocol.h"

namespace mv {

namespace {

const char* const WRONG_KEY_TEXT = "Fel nyckel. Ange rätt nyckel med F10.";

KeyGuard& key_guard() {
    static KeyGuard guard;
    return guard;
}

// Per address: connections that timed out before their hello, and sessions
// that end without launching an app; a loop of either must not flood the log.
LineFold& hello_timeouts() {
    static LineFold fold;
    return fold;
}
LineFold& short_sessions() {
    static LineFold fold;
    return fold;
}

// A session that launched nothing and whose start was held back: counted,
// and now and then reported in one line for all of them.
void fold_short_session(const Session& s) {
    const int64_t count = short_sessions().fold(s.peer, now_ms());
    if (count > 0)
        log_msg("Sessioner från %s som slutade utan app: %lld sedan förra raden", s.peer.c_str(),
                static_cast<long long>(count));
}

// Sends header and payload; the caller holds send_mutex and has seen alive.
bool send_locked(Session& s, uint8_t type, const void* payload, uint32_t len) {
    uint8_t header[proto::HEADER_SIZE];
    proto::put_header(header, len, type);
    if (!send_all(s.sock, header, sizeof header) || (len != 0 && !send_all(s.sock, payload, len))) {
        s.alive.exchange(false);
        return false;
    }
    return true;
}

// Reads the hello's header and payload within HELLO_TIMEOUT_MS of start.
// False without a word for a connection that closed or sent something else;
// a connection that ran out of time is logged (folded per address).
bool read_hello(sock_t sock, const std::string& peer, std::vector<uint8_t>& hello) {
    const uint64_t deadline = now_ms() + HELLO_TIMEOUT_MS;
    bool timed_out = false;
    uint8_t header[proto::HEADER_SIZE];
    bool ok = recv_exact_until(sock, header, sizeof header, deadline, &timed_out);
    if (ok) {
        const uint32_t hello_len = proto::get_u32(header);
        if (header[4] != proto::CL_HELLO || hello_len < static_cast<uint32_t>(proto::HELLO_MIN) ||
            hello_len > static_cast<uint32_t>(proto::HELLO_MAX))
            return false;
        hello.resize(hello_len);
        ok = recv_exact_until(sock, hello.data(), hello_len, deadline, &timed_out);
    }
    if (!ok && timed_out) {
        const int64_t count = hello_timeouts().note(peer, now_ms());
        if (count == 1)
            log_msg("Ingen hälsning från %s inom %d s, stänger anslutningen", peer.c_str(), HELLO_TIMEOUT_MS / 1000);
        else if (count > 1)
            log_msg("Ingen hälsning från %s inom %d s, stänger anslutningen (%lld stängda sedan förra raden)",
                    peer.c_str(), HELLO_TIMEOUT_MS / 1000, static_cast<long long>(count));
    }
    return ok && std::memcmp(hello.data() + proto::HELLO_OFF_MAGIC, proto::HELLO_MAGIC, 4) == 0;
}

// The key check, after the wait that repeated wrong keys from this address
// have earned. False when the session must end: a wrong key, or another
// connection from the same address is already waiting for its check.
bool check_key(Session& s, const std::string& key, const std::string& name) {
    if (server_config.key.empty()) return true;
    KeyGuard& guard = key_guard();
    const int64_t wait = guard.reserve(s.peer, now_ms());
    if (wait < 0) return false;
    // Waits on this client's own thread, so the accept loop goes on; the
    // connection keeps its client slot meanwhile.
    sleep_ms(static_cast<int32_t>(wait));
    const bool right = key_matches(server_config.key, key);
    if (guard.record(s.peer, right, now_ms()))
        log_msg("Upprepade fel nycklar från %s: varje nytt försök får vänta, från %d s upp till %d s", s.peer.c_str(),
                static_cast<int>(KeyGuard::FIRST_WAIT_MS / 1000), static_cast<int>(KeyGuard::LONGEST_WAIT_MS / 1000));
    if (right) return true;
    send_text(s, proto::TEXT_ERROR, WRONG_KEY_TEXT);
    log_msg("%s: fel nyckel", name.c_str());
    sleep_ms(500);
    return false;
}

std::string text_field(const uint8_t* p) {
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(proto::text_field_len(p, proto::TEXT_FIELD)));
}

void send_config(Session& s) {
    uint8_t cfg[proto::CONFIG_SIZE];
    std::memset(cfg, 0, sizeof cfg);
    cfg[0] = 1;
    cfg[1] = 0;
    proto::put_u16(cfg + proto::CONFIG_OFF_WIDTH, static_cast<uint16_t>(s.width));
    proto::put_u16(cfg + proto::CONFIG_OFF_HEIGHT, static_cast<uint16_t>(s.height));
    cfg[proto::CONFIG_OFF_FPS] = static_cast<uint8_t>(s.fps);
    int32_t rate, channels;
    {
        std::lock_guard<std::mutex> lock(s.audio.lock);
        rate = s.audio.rate;
        channels = s.audio.channels;
    }
    proto::put_u32(cfg + proto::CONFIG_OFF_RATE, static_cast<uint32_t>(rate));
    cfg[proto::CONFIG_OFF_CHANNELS] = static_cast<uint8_t>(channels);
    cfg[proto::CONFIG_OFF_BITS] = 16;
    const std::string& name = server_config.name;
    std::memcpy(cfg + proto::CONFIG_OFF_NAME, name.data(), std::min<size_t>(name.size(), proto::TEXT_FIELD));
    send_message(s, proto::SRV_CONFIG, cfg, sizeof cfg);
}

// Maps a position on the stream onto the source picture, undoing the
// scaler's letterbox so a click lands on the source pixel shown under it.
// 64-bit arithmetic gives the 32-bit results without overflow on odd sizes.
void map_pointer(const Session& s, Source& src, int64_t x, int64_t y, int& out_x, int& out_y) {
    const int64_t W = s.width, H = s.height;
    int32_t w32 = 0, h32 = 0;
    src.frame_size(w32, h32);
    int64_t sw = w32, sh = h32;
    if (sw <= 0 || sh <= 0) {
        sw = W;
        sh = H;
    }
    int64_t mx, my;
    if (H * sw > W * sh) {
        const int64_t ch = W * sh / sw;  // bars above and below
        mx = x * sw / std::max<int64_t>(W, 1);
        my = (y - (H - ch) / 2) * sh / std::max<int64_t>(ch, 1);
    } else {
        const int64_t cw = H * sw / sh;  // bars left and right, or none
        mx = (x - (W - cw) / 2) * sw / std::max<int64_t>(cw, 1);
        my = y * sh / std::max<int64_t>(H, 1);
    }
    mx = std::max<int64_t>(std::min<int64_t>(mx, sw - 1), 0);
    my = std::max<int64_t>(std::min<int64_t>(my, sh - 1), 0);
    out_x = static_cast<int>(mx);
    out_y = static_cast<int>(my);
}

// Input for the running source, under source_mutex; dropped on the home screen.
void route_to_source(Session& s, uint8_t type, const uint8_t* p, uint32_t len) {
    std::lock_guard<std::mutex> lock(s.source_mutex);
    Source* src = s.source.get();
    if (!src) return;
    switch (type) {
    case proto::CL_KEY:
        if (len >= proto::CL_KEY_SIZE) src->on_key(p[0], proto::get_u16(p + 1), p[3] != 0);
        break;
    case proto::CL_CHAR:
        if (len >= proto::CL_CHAR_SIZE) src->on_char(proto::get_u16(p));
        break;
    case proto::CL_MOUSE_REL:
        if (len >= proto::CL_MOUSE_REL_SIZE) src->on_mouse_rel(proto::get_i16(p), proto::get_i16(p + 2));
        break;
    case proto::CL_MOUSE_ABS:
        if (len >= proto::CL_MOUSE_ABS_SIZE) {
            int x = 0, y = 0;
            map_pointer(s, *src, proto::get_u16(p), proto::get_u16(p + 2), x, y);
            src->on_mouse_abs(x, y);
        }
        break;
    case proto::CL_BUTTON:
        if (len >= proto::CL_BUTTON_SIZE) src->on_button(p[0], p[1] != 0);
        break;
    case proto::CL_WHEEL:
        if (len >= proto::CL_WHEEL_SIZE) src->on_wheel(proto::get_i16(p));
        break;
    case proto::CL_JOYSTICK:
        if (len >= proto::CL_JOYSTICK_SIZE) {
            int16_t axes[6];
            for (int i = 0; i < 6; i++) axes[i] = proto::get_i16(p + 2 * i);
            const uint16_t hat = proto::get_u16(p + 16);
            src->on_joystick(axes, proto::get_u32(p + 12), hat == 0xFFFF ? -1 : static_cast<int>(hat));
        }
        break;
    case proto::CL_ADDRESS:
        if (len >= proto::CL_ADDRESS_SIZE)
            src->on_command(p[0], std::string(reinterpret_cast<const char*>(p) + 1, len - 1));
        break;
    case proto::CL_TEXT:
        src->on_text(len ? std::string(reinterpret_cast<const char*>(p), len) : std::string());
        break;
    default:
        break;  // a second hello, short control messages and unknown types
    }
}

void launch(Session& s, uint16_t id) {
    const std::vector<AppCfg> apps = list_apps(server_config);
    const AppCfg* app = nullptr;
    for (const AppCfg& a : apps)
        if (a.id == static_cast<int32_t>(id)) app = &a;  // the last one wins
    if (!app) return;

    stop_source(s);
    const auto& registry = source_registry();
    const auto factory = registry.find(app->type);
    if (factory == registry.end()) {
        send_text(s, proto::TEXT_ERROR, "Okänd apptyp: " + app->type);
        return;
    }
    send_text(s, proto::TEXT_STATUS, "Startar " + app->name + " ...");

    std::unique_ptr<Source> src(factory->second(*app));
    std::string error;
    if (src && src->open(s, *app, error)) {
        if (!s.held_start.empty()) {
            log_msg("%s", s.held_start.c_str());
            s.held_start.clear();
        }
        log_msg("%s: startar %s (%s)", log_safe(s.name).c_str(), log_safe(app->name).c_str(),
                log_safe(app->type).c_str());
        s.kind = app_kind(*app);
        const bool absolute = src->absolute_pointer();
        {
            std::lock_guard<std::mutex> lock(s.source_mutex);
            s.source = std::move(src);
            s.source_serial.fetch_add(1);
        }
        send_text(s, proto::TEXT_STATUS, "");
        send_state(s, 1, absolute ? 1 : 0, static_cast<uint8_t>(s.kind));
        return;
    }
    log_msg("%s: kunde inte starta %s: %s", log_safe(s.name).c_str(), log_safe(app->name).c_str(),
            log_safe(error).c_str());
    send_text(s, proto::TEXT_ERROR, app->name + ": " + (error.empty() ? std::string("gick inte att starta") : error));
    if (src) {
        src->close();
        src.reset();
    }
}

}  // namespace

bool send_message(Session& s, uint8_t type, const void* payload, uint32_t len) {
    std::lock_guard<std::mutex> lock(s.send_mutex);
    // Tested under the lock: the teardown closes the socket under it, so no
    // sender ever touches a closed (and possibly reused) handle.
    if (!s.alive.load()) return false;
    return send_locked(s, type, payload, len);
}

FrameSend send_frame(Session& s, uint64_t serial, uint32_t id, const void* payload, uint32_t len) {
    std::lock_guard<std::mutex> lock(s.send_mutex);
    if (!s.alive.load()) return FrameSend::failed;
    if (s.source_serial.load() != serial) return FrameSend::stale;
    s.sent_frame.exchange(id);
    return send_locked(s, proto::SRV_FRAME, payload, len) ? FrameSend::sent : FrameSend::failed;
}

void send_state(Session& s, uint8_t mode, uint8_t pointer_mode, uint8_t app_kind) {
    const uint8_t payload[proto::STATE_SIZE] = {mode, pointer_mode, app_kind};
    send_message(s, proto::SRV_STATE, payload, sizeof payload);
}

void send_text(Session& s, uint8_t kind, const std::string& text) {
    std::vector<uint8_t> payload(1 + text.size());
    payload[0] = kind;
    if (!text.empty()) std::memcpy(payload.data() + 1, text.data(), text.size());
    send_message(s, proto::SRV_TEXT, payload.data(), static_cast<uint32_t>(payload.size()));
}

void send_app_list(Session& s) {
    const std::vector<AppCfg> apps = list_apps(server_config);
    const auto& registry = source_registry();
    std::vector<uint8_t> payload(2, 0);
    uint32_t count = 0;
    for (const AppCfg& app : apps) {
        if (registry.find(app.type) == registry.end()) continue;
        const size_t name_len = std::min<size_t>(app.name.size(), 255);
        const size_t at = payload.size();
        payload.resize(at + 4 + name_len);
        proto::put_u16(payload.data() + at, static_cast<uint16_t>(app.id));
        payload[at + 2] = static_cast<uint8_t>(app_kind(app));
        payload[at + 3] = static_cast<uint8_t>(name_len);
        if (name_len) std::memcpy(payload.data() + at + 4, app.name.data(), name_len);
        count++;
    }
    proto::put_u16(payload.data(), static_cast<uint16_t>(count));
    send_message(s, proto::SRV_APPLIST, payload.data(), static_cast<uint32_t>(payload.size()));
}

void stop_source(Session& s) {
    std::unique_ptr<Source> src;
    {
        std::lock_guard<std::mutex> lock(s.source_mutex);
        src = std::move(s.source);
        if (src) s.source_serial.fetch_add(1);
    }
    if (src) src->close();
    audio_clear(s.audio);
    src.reset();
}

void dispatch_message(Session& s, uint8_t type, const uint8_t* payload, uint32_t len) {
    if (type == proto::CL_PING && len >= proto::CL_PING_SIZE) {
        send_message(s, proto::SRV_PONG, payload, 4);
    } else if (type == proto::CL_FRAME_ACK && len >= proto::CL_FRAME_ACK_SIZE) {
        s.acked_frame.exchange(proto::get_u32(payload));
    } else if (type == proto::CL_LAUNCH && len >= proto::CL_LAUNCH_SIZE) {
        launch(s, proto::get_u16(payload));
    } else if (type == proto::CL_MENU) {
        stop_source(s);
        send_state(s, 0, 1, 0);
        send_app_list(s);
    } else {
        route_to_source(s, type, payload, len);
    }
}

bool key_matches(const std::string& server_key, const std::string& client_key) {
    if (server_key.empty()) return true;
    const size_t n = std::max(server_key.size(), client_key.size());
    unsigned diff = server_key.size() != client_key.size() ? 1u : 0u;
    for (size_t i = 0; i < n; i++) {
        const unsigned a = i < server_key.size() ? static_cast<unsigned char>(server_key[i]) : 0u;
        const unsigned b = i < client_key.size() ? static_cast<unsigned char>(client_key[i]) : 0u;
        diff |= a ^ b;
    }
    return diff == 0;
}

namespace {

// Every running session, for the host's orderly stop. The value tells
// whether the session's socket is still open, so that the stop never shuts
// down a handle that was closed (and may belong to a new connection). The
// state is never freed: detached session threads may still reach it while
// the process exits.
struct SessionRegistry {
    std::mutex mutex;
    std::condition_variable cv;
    std::map<Session*, bool> running;
    bool closing = false;
};

SessionRegistry& registry() {
    static SessionRegistry* r = new SessionRegistry;
    return *r;
}

// A session's entry in the registry for the whole of run_session.
class Registered {
public:
    explicit Registered(Session& s) : s_(s) {
        std::lock_guard<std::mutex> lock(registry().mutex);
        registry().running[&s_] = true;
        if (registry().closing) sock_shutdown(s_.sock);
    }
    ~Registered() {
        SessionRegistry& r = registry();
        {
            std::lock_guard<std::mutex> lock(r.mutex);
            r.running.erase(&s_);
        }
        r.cv.notify_all();
    }
    // Called before the session closes its socket.
    void socket_closing() {
        std::lock_guard<std::mutex> lock(registry().mutex);
        registry().running[&s_] = false;
    }
    Registered(const Registered&) = delete;
    Registered& operator=(const Registered&) = delete;

private:
    Session& s_;
};

}  // namespace

int32_t close_all_sessions(int32_t wait_ms) {
    SessionRegistry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    r.closing = true;
    for (const auto& [session, open] : r.running)
        if (open) sock_shutdown(session->sock);
    r.cv.wait_for(lock, std::chrono::milliseconds(wait_ms > 0 ? wait_ms : 0), [&] { return r.running.empty(); });
    return static_cast<int32_t>(r.running.size());
}

void run_session(sock_t sock, const char* peer, HelloLimit* waiting) {
    auto owner = std::make_shared<Session>();
    Session& s = *owner;
    s.sock = sock;
    s.peer = peer ? peer : "";
    Registered entry(s);

    // The hello: anything unexpected closes the connection without a word.
    std::vector<uint8_t> hello;
    const bool hello_ok = read_hello(sock, s.peer, hello);
    if (waiting) waiting->leave(s.peer);
    if (!hello_ok) {
        entry.socket_closing();
        sock_close(sock);
        return;
    }
    const uint32_t hello_len = static_cast<uint32_t>(hello.size());

    const uint8_t* h = hello.data();
    const int32_t want_w = proto::get_u16(h + proto::HELLO_OFF_WIDTH);
    const int32_t want_h = proto::get_u16(h + proto::HELLO_OFF_HEIGHT);
    if (want_w < proto::HOST_MIN_WIDTH || want_w > proto::HOST_MAX_WIDTH || want_h < proto::HOST_MIN_HEIGHT ||
        want_h > proto::HOST_MAX_HEIGHT) {
        s.width = proto::DEFAULT_WIDTH;
        s.height = proto::DEFAULT_HEIGHT;
    } else {
        s.width = want_w & ~7;
        s.height = want_h & ~7;
    }
    s.fps = std::max<int32_t>(std::min<int32_t>(h[proto::HELLO_OFF_FPS], server_config.max_fps), proto::MIN_FPS);
    const uint32_t want_rate = proto::get_u32(h + proto::HELLO_OFF_RATE);
    const uint8_t want_channels = h[proto::HELLO_OFF_CHANNELS];
    const int32_t rate = (want_rate >= 1 && want_rate <= proto::MAX_SOUND_RATE) ? static_cast<int32_t>(want_rate) : 0;
    audio_configure(s.audio, rate, want_channels == 1 ? 1 : 2);
    s.name = text_field(h + proto::HELLO_OFF_NAME);
    std::string key;
    if (hello_len >= static_cast<uint32_t>(proto::HELLO_SIZE)) key = text_field(h + proto::HELLO_OFF_KEY);
    if (s.name.empty()) s.name = s.peer;
    const std::string name = log_safe(s.name);

    char start_line[512];
    std::snprintf(start_line, sizeof start_line, "Ansluten: %s (%s) %dx%d %d bilder/s, ljud %d Hz %d kanaler",
                  name.c_str(), s.peer.c_str(), s.width, s.height, s.fps, static_cast<int>(want_rate),
                  static_cast<int>(want_channels));
    // While the address folds sessions that launch nothing, the start line
    // waits for a launch; a session that logged its start logs its end.
    if (short_sessions().open(s.peer, now_ms()))
        log_msg("%s", start_line);
    else
        s.held_start = start_line;
    send_config(s);

    if (!check_key(s, key, name)) {
        entry.socket_closing();
        sock_close(sock);
        if (!s.held_start.empty()) fold_short_session(s);
        return;
    }

    send_app_list(s);
    send_state(s, 0, 1, 0);
    std::thread stream;
    try {
        stream = std::thread(stream_loop, std::ref(s));
    } catch (const std::system_error&) {
        // Out of threads: this session ends; the others go on.
        log_msg("Kan inte starta en tråd för %s", name.c_str());
        s.alive.exchange(false);
    }

    uint8_t header[proto::HEADER_SIZE];
    while (s.alive.load()) {
        if (!recv_exact(sock, header, sizeof header)) break;
        const uint32_t len = proto::get_u32(header);
        if (len > proto::HOST_MAX_PAYLOAD) break;
        s.rx.resize(len);
        if (len != 0 && !recv_exact(sock, s.rx.data(), len)) break;
        dispatch_message(s, header[4], s.rx.data(), len);
    }

    // Shut the connection down first so a send blocked on a client that no
    // longer reads fails at once; close the handle only after the stream
    // thread is gone and under the send lock, so no sender can reach a
    // handle number that the system may already have given to a new client.
    s.alive.exchange(false);
    sock_shutdown(sock);
    if (stream.joinable()) stream.join();
    entry.socket_closing();
    {
        std::lock_guard<std::mutex> lock(s.send_mutex);
        sock_close(sock);
        s.sock = INVALID_SOCK;
    }
    stop_source(s);
    if (s.held_start.empty())
        log_msg("Frånkopplad: %s", name.c_str());
    else
        fold_short_session(s);
}

void client_thread(sock_t sock, std::string peer, std::atomic<int32_t>* live_clients, HelloLimit* waiting) {
    const std::string address = peer;
    run_session(sock, address.c_str(), waiting);
    if (live_clients) live_clients->fetch_sub(1);
}

}  // namespace mv
