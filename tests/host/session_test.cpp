// The client session over real loopback sockets: dispatch of each message
// (routing into a fake source, pointer mapping, ping, ack, launch and its
// failure texts, menu), the app list, sending, and whole sessions through
// run_session (hello checks and clamping, key check, limits, teardown).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/config.h"
#include "host/registrars.h"
#include "host/session.h"
#include "host/source.h"
#include "proto/protocol.h"
#include "support/proto_client.h"

namespace {

using mvtest::Msg;
using mvtest::ProtoClient;

// What the fake sources saw, in order, as short texts.
std::mutex calls_mutex;
std::vector<std::string> calls;
std::atomic<int> opened{0}, closed{0}, deleted{0};

void record(const std::string& call) {
    std::lock_guard<std::mutex> lock(calls_mutex);
    calls.push_back(call);
}

std::string take_calls() {
    std::lock_guard<std::mutex> lock(calls_mutex);
    std::string all;
    for (const auto& c : calls) all += (all.empty() ? "" : "|") + c;
    calls.clear();
    return all;
}

class FakeSource : public mv::Source {
public:
    enum Mode { OK, FAIL_WITH_REASON, FAIL_QUIETLY, RELATIVE };
    explicit FakeSource(Mode m) : mode(m) {}
    ~FakeSource() override { deleted++; }
    bool open(mv::Session& s, const mv::AppCfg& app, std::string& error) override {
        opened++;
        session = &s;
        record("open " + app.name + " as " + s.name);
        if (mode == FAIL_WITH_REASON) error = "ingen signal";
        return mode == OK || mode == RELATIVE;
    }
    void close() override { closed++; }
    bool get_frame(mv::CapturedFrame&, uint64_t) override { return false; }
    bool absolute_pointer() const override { return mode != RELATIVE; }
    void frame_size(int32_t& w, int32_t& h) override {
        w = fw;
        h = fh;
    }
    void on_key(uint8_t vk, uint16_t scan, bool down) override {
        record("key " + std::to_string(vk) + " " + std::to_string(scan) + " " + std::to_string(down));
        if (vk == 0xFF) session->alive.exchange(false);  // stands for a failed send on another thread
    }
    void on_char(uint16_t c) override { record("char " + std::to_string(c)); }
    void on_mouse_rel(int dx, int dy) override { record("rel " + std::to_string(dx) + " " + std::to_string(dy)); }
    void on_mouse_abs(int x, int y) override { record("abs " + std::to_string(x) + " " + std::to_string(y)); }
    void on_button(uint8_t b, bool down) override { record("button " + std::to_string(b) + " " + std::to_string(down)); }
    void on_wheel(int d) override { record("wheel " + std::to_string(d)); }
    void on_joystick(const int16_t axes[6], uint32_t buttons, int hat) override {
        std::string t = "joy";
        for (int i = 0; i < 6; i++) t += " " + std::to_string(axes[i]);
        record(t + " " + std::to_string(buttons) + " " + std::to_string(hat));
    }
    void on_command(uint8_t cmd, const std::string& text) override { record("cmd " + std::to_string(cmd) + " " + text); }
    void on_text(const std::string& text) override {
        record(text.size() > 100 ? "text of " + std::to_string(text.size()) : "text " + text);
    }

    Mode mode;
    mv::Session* session = nullptr;
    int32_t fw = 0, fh = 0;
};

mv::AppCfg app(int32_t id, const std::string& name, const std::string& type) {
    mv::AppCfg a;
    a.id = id;
    a.name = name;
    a.type = type;
    return a;
}

// Every test starts from the same registry and app list.
class SessionTest : public testing::Test {
protected:
    void SetUp() override {
        mv::net_init();
        auto& reg = mv::source_registry();
        reg.clear();
        mv::register_test();
        mv::register_source("fake", [](const mv::AppCfg&) { return new FakeSource(FakeSource::OK); });
        mv::register_source("relfake", [](const mv::AppCfg&) { return new FakeSource(FakeSource::RELATIVE); });
        mv::register_source("failfake", [](const mv::AppCfg&) { return new FakeSource(FakeSource::FAIL_WITH_REASON); });
        mv::register_source("quietfake", [](const mv::AppCfg&) { return new FakeSource(FakeSource::FAIL_QUIETLY); });
        mv::register_source("nullfake", [](const mv::AppCfg&) -> mv::Source* { return nullptr; });
        {
            std::lock_guard<std::mutex> lock(mv::server_config.apps_mutex);
            mv::server_config.apps = {
                app(1, "Fake", "fake"),       app(2, "Noll", "nullfake"),     app(3, "Trasig", "failfake"),
                app(4, "Tyst", "quietfake"),  app(5, "Månsken", "moonlight"), app(6, "Relativ", "relfake"),
                app(7, "Testbild", "test"),   app(8, "Först", "fake"),        app(8, "Sist", "fake"),
                app(65537, "Stor", "fake"),
            };
        }
        mv::server_config.key.clear();
        mv::server_config.max_fps = 60;
        mv::server_config.name = "Morvalix!";
        take_calls();
        opened = closed = deleted = 0;
    }
    void TearDown() override {
        mv::stop_source(s);
        if (host_side != mv::INVALID_SOCK) mv::sock_close(host_side);
    }

    // Connects the fixture's session to a client over loopback.
    void wire() {
        mv::sock_t c = mv::INVALID_SOCK;
        ASSERT_TRUE(mvtest::loopback_pair(host_side, c));
        s.sock = host_side;
        client = std::make_unique<ProtoClient>(c);
    }
    FakeSource* install_fake(int32_t fw = 0, int32_t fh = 0) {
        auto* f = new FakeSource(FakeSource::OK);
        f->session = &s;
        f->fw = fw;
        f->fh = fh;
        std::lock_guard<std::mutex> lock(s.source_mutex);
        s.source.reset(f);
        return f;
    }
    void dispatch(uint8_t type, const std::vector<uint8_t>& payload) {
        mv::dispatch_message(s, type, payload.data(), static_cast<uint32_t>(payload.size()));
    }
    // Reads the next message, which must be of this type.
    Msg next(uint8_t type) {
        Msg m;
        EXPECT_TRUE(client->read(m, 5000)) << "no message";
        EXPECT_EQ(m.type, type);
        return m;
    }
    mvtest::Text next_text() {
        mvtest::Text t;
        EXPECT_TRUE(mvtest::parse_text(next(proto::SRV_TEXT), t));
        return t;
    }
    // Proves that nothing else was sent before: a ping's pong is the next message.
    void expect_nothing_sent() {
        const std::vector<uint8_t> ping = {0xDE, 0xC0, 0xAD, 0x0B};
        dispatch(proto::CL_PING, ping);
        EXPECT_EQ(next(proto::SRV_PONG).payload, ping);
    }

    mv::Session s;
    mv::sock_t host_side = mv::INVALID_SOCK;
    std::unique_ptr<ProtoClient> client;
};

std::vector<uint8_t> bytes(std::initializer_list<int> b) {
    std::vector<uint8_t> v;
    for (int x : b) v.push_back(static_cast<uint8_t>(x));
    return v;
}

TEST_F(SessionTest, RoutesInputToRunningSource) {
    struct Case {
        uint8_t type;
        std::vector<uint8_t> payload;
        std::string call;  // empty: the source is not called
    };
    const std::vector<uint8_t> joy = bytes({0x00, 0x80, 0, 0, 1, 0, 0xFF, 0x7F, 0xFF, 0xFF, 100, 0,  // axes
                                            0x01, 0, 0, 0x80,                                        // buttons
                                            0xFF, 0xFF});                                            // hat centred
    std::vector<uint8_t> joy_hat = joy;
    joy_hat[16] = 0x28;
    joy_hat[17] = 0x23;  // 9000
    const Case cases[] = {
        {proto::CL_KEY, bytes({0x41, 0x1E, 0x01, 1}), "key 65 286 1"},
        {proto::CL_KEY, bytes({0x41, 0x1E, 0x00, 2, 9}), "key 65 30 1"},
        {proto::CL_KEY, bytes({0x41, 0x1E, 0x00, 0}), "key 65 30 0"},
        {proto::CL_KEY, bytes({0x41, 0x1E, 0x00}), ""},
        {proto::CL_CHAR, bytes({0xE5, 0x00}), "char 229"},
        {proto::CL_CHAR, bytes({0xE5}), ""},
        {proto::CL_MOUSE_REL, bytes({0xFF, 0xFF, 0x02, 0x00}), "rel -1 2"},
        {proto::CL_MOUSE_REL, bytes({0x00, 0x80, 0xFF, 0x7F}), "rel -32768 32767"},
        {proto::CL_MOUSE_REL, bytes({1, 0, 1}), ""},
        {proto::CL_MOUSE_ABS, bytes({10, 0, 20, 0}), "abs 10 20"},
        {proto::CL_MOUSE_ABS, bytes({10, 0, 20}), ""},
        {proto::CL_BUTTON, bytes({2, 1}), "button 2 1"},
        {proto::CL_BUTTON, bytes({3, 0, 9, 9}), "button 3 0"},
        {proto::CL_BUTTON, bytes({1}), ""},
        {proto::CL_WHEEL, bytes({0x88, 0xFF}), "wheel -120"},
        {proto::CL_WHEEL, bytes({0x78}), ""},
        {proto::CL_JOYSTICK, joy, "joy -32768 0 1 32767 -1 100 2147483649 -1"},
        {proto::CL_JOYSTICK, joy_hat, "joy -32768 0 1 32767 -1 100 2147483649 9000"},
        {proto::CL_JOYSTICK, std::vector<uint8_t>(joy.begin(), joy.end() - 1), ""},
        {proto::CL_ADDRESS, bytes({0, 'a', 'b'}), "cmd 0 ab"},
        {proto::CL_ADDRESS, bytes({3}), "cmd 3 "},
        {proto::CL_ADDRESS, {}, ""},
        {proto::CL_TEXT, bytes({'h', 'e', 'j'}), "text hej"},
        {proto::CL_TEXT, {}, "text "},
        {proto::CL_HELLO, std::vector<uint8_t>(80, 0), ""},
        {proto::CL_LAUNCH, bytes({1}), ""},
        {proto::CL_FRAME_ACK, bytes({1, 2, 3}), ""},
        {0x4E, bytes({1, 2, 3, 4}), ""},
        {0x3F, bytes({1, 2, 3, 4}), ""},
        {0x00, {}, ""},
    };
    install_fake();
    for (const Case& c : cases) {
        dispatch(c.type, c.payload);
        EXPECT_EQ(take_calls(), c.call) << "type 0x" << std::hex << int(c.type) << ", " << std::dec
                                        << c.payload.size() << " bytes";
    }
}

TEST_F(SessionTest, HomeScreenDropsInputButAnswersPing) {
    wire();
    dispatch(proto::CL_KEY, bytes({0x41, 0, 0, 1}));
    dispatch(proto::CL_MOUSE_ABS, bytes({1, 0, 1, 0}));
    dispatch(proto::CL_TEXT, bytes({'x'}));
    EXPECT_EQ(take_calls(), "");
    expect_nothing_sent();
}

TEST_F(SessionTest, PointerMappingUndoesLetterbox) {
    struct Case {
        int W, H, sw, sh, x, y, ex, ey;
    };
    const Case cases[] = {
        {640, 480, 1280, 720, 320, 240, 640, 360},  // bars above and below
        {640, 480, 1280, 720, 320, 10, 640, 0},     // a click in the top bar lands on the top row
        {640, 480, 1280, 720, 639, 479, 1278, 719}, // bottom bar: clamped to the last row
        {640, 480, 800, 600, 639, 479, 798, 598},   // same aspect: no bars
        {640, 480, 800, 600, 0, 0, 0, 0},
        {640, 480, 0, 0, 639, 479, 639, 479},       // no size: stream positions pass unchanged
        {640, 480, -5, 100, 100, 200, 100, 200},
        {640, 480, 480, 640, 320, 240, 240, 320},   // bars left and right
        {640, 480, 480, 640, 10, 0, 0, 0},          // a click in the left bar lands on column 0
        {640, 480, 480, 640, 639, 479, 479, 638},
        {1920, 1200, 1, 1, 1919, 1199, 0, 0},
        {1920, 1200, 2000000, 2000000, 960, 600, 1000000, 1000000},  // huge source, no overflow
        {640, 480, 1024, 768, 65535, 65535, 1023, 767},              // positions beyond the stream
    };
    FakeSource* f = install_fake();
    for (const Case& c : cases) {
        s.width = c.W;
        s.height = c.H;
        f->fw = c.sw;
        f->fh = c.sh;
        dispatch(proto::CL_MOUSE_ABS, bytes({c.x & 0xFF, c.x >> 8, c.y & 0xFF, c.y >> 8}));
        EXPECT_EQ(take_calls(), "abs " + std::to_string(c.ex) + " " + std::to_string(c.ey))
            << c.W << "x" << c.H << " source " << c.sw << "x" << c.sh << " at " << c.x << "," << c.y;
    }
}

TEST_F(SessionTest, PingAndFrameAckUseOnlyTheirFirstFourBytes) {
    wire();
    dispatch(proto::CL_PING, bytes({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(next(proto::SRV_PONG).payload, bytes({1, 2, 3, 4}));
    dispatch(proto::CL_PING, bytes({1, 2, 3}));  // too short: no answer
    expect_nothing_sent();

    dispatch(proto::CL_FRAME_ACK, bytes({0x78, 0x56, 0x34, 0x12, 0xFF}));
    EXPECT_EQ(s.acked_frame.load(), 0x12345678u);
    dispatch(proto::CL_FRAME_ACK, bytes({1, 0, 0}));
    EXPECT_EQ(s.acked_frame.load(), 0x12345678u);
}

TEST_F(SessionTest, LaunchAnswersWithTextsAndState) {
    struct Case {
        uint16_t id;
        std::vector<std::pair<int, std::string>> texts;  // SRV_TEXT kind and text, in order
        int pointer, kind;                                // -1: no SRV_STATE follows
        bool installed;
    };
    const Case cases[] = {
        {1, {{0, "Startar Fake ..."}, {0, ""}}, 1, proto::KIND_PROGRAM, true},
        {6, {{0, "Startar Relativ ..."}, {0, ""}}, 0, proto::KIND_PROGRAM, true},
        {7, {{0, "Startar Testbild ..."}, {0, ""}}, 1, proto::KIND_SCREEN, true},
        {8, {{0, "Startar Sist ..."}, {0, ""}}, 1, proto::KIND_PROGRAM, true},  // the last app of an id wins
        {2, {{0, "Startar Noll ..."}, {2, "Noll: gick inte att starta"}}, -1, 0, false},
        {3, {{0, "Startar Trasig ..."}, {2, "Trasig: ingen signal"}}, -1, 0, false},
        {4, {{0, "Startar Tyst ..."}, {2, "Tyst: gick inte att starta"}}, -1, 0, false},
        {5, {{2, "Okänd apptyp: moonlight"}}, -1, 0, false},
    };
    wire();
    for (const Case& c : cases) {
        SCOPED_TRACE("app " + std::to_string(c.id));
        mv::stop_source(s);
        opened = closed = deleted = 0;
        dispatch(proto::CL_LAUNCH, bytes({c.id & 0xFF, c.id >> 8}));
        for (const auto& t : c.texts) {
            const mvtest::Text got = next_text();
            EXPECT_EQ(got.kind, t.first);
            EXPECT_EQ(got.text, t.second);
        }
        if (c.pointer >= 0) {
            mvtest::State st;
            ASSERT_TRUE(mvtest::parse_state(next(proto::SRV_STATE), st));
            EXPECT_EQ(st.mode, 1);
            EXPECT_EQ(st.pointer, c.pointer);
            EXPECT_EQ(st.kind, c.kind);
            EXPECT_EQ(s.kind, c.kind);
        }
        expect_nothing_sent();
        std::lock_guard<std::mutex> lock(s.source_mutex);
        EXPECT_EQ(s.source != nullptr, c.installed);
        if (!c.installed && c.id != 2 && c.id != 5) {
            // A source whose open failed is closed and deleted, never installed.
            EXPECT_EQ(closed.load(), 1);
            EXPECT_EQ(deleted.load(), 1);
        }
    }
}

TEST_F(SessionTest, LaunchOfUnknownIdChangesNothing) {
    wire();
    dispatch(proto::CL_LAUNCH, bytes({1, 0}));
    next_text();
    next_text();
    next(proto::SRV_STATE);
    mv::Source* running = s.source.get();
    take_calls();
    // 99 is not configured; 1 + 65536 is configured but cannot be reached with 16 bits,
    // and a launch of 1 picks the app with id 1 only.
    dispatch(proto::CL_LAUNCH, bytes({99, 0}));
    expect_nothing_sent();
    EXPECT_EQ(s.source.get(), running);
    EXPECT_EQ(closed.load(), 0);
    dispatch(proto::CL_LAUNCH, bytes({1, 0}));
    EXPECT_EQ(next_text().text, "Startar Fake ...");
    EXPECT_EQ(take_calls(), "open Fake as ");
}

TEST_F(SessionTest, LaunchOfUnregisteredTypeStopsRunningSource) {
    wire();
    install_fake();
    dispatch(proto::CL_LAUNCH, bytes({5, 0}));
    const mvtest::Text t = next_text();
    EXPECT_EQ(t.kind, proto::TEXT_ERROR);
    EXPECT_EQ(t.text, "Okänd apptyp: moonlight");
    EXPECT_EQ(s.source, nullptr);
    EXPECT_EQ(closed.load(), 1);
    EXPECT_EQ(deleted.load(), 1);
    expect_nothing_sent();
}

TEST_F(SessionTest, MenuStopsSourceEmptiesSoundAndSendsStateThenList) {
    wire();
    mv::audio_configure(s.audio, 22050, 2);
    for (bool running : {true, false}) {
        SCOPED_TRACE(running ? "an app runs" : "home screen");
        if (running) install_fake();
        closed = 0;
        const float frames[8] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
        mv::audio_push(s.audio, frames, 4, 22050, 2);
        dispatch(proto::CL_MENU, bytes({1, 2, 3}));  // any length
        EXPECT_EQ(s.source, nullptr);
        EXPECT_EQ(closed.load(), running ? 1 : 0);
        {
            std::lock_guard<std::mutex> lock(s.audio.lock);
            EXPECT_TRUE(s.audio.samples.empty());
        }
        mvtest::State st;
        ASSERT_TRUE(mvtest::parse_state(next(proto::SRV_STATE), st));
        EXPECT_EQ(st.mode, 0);
        EXPECT_EQ(st.pointer, 1);
        EXPECT_EQ(st.kind, 0);
        std::vector<mvtest::AppEntry> list;
        EXPECT_TRUE(mvtest::parse_app_list(next(proto::SRV_APPLIST), list));
        EXPECT_FALSE(list.empty());
    }
}

TEST_F(SessionTest, AppListHasRegisteredAppsInOrder) {
    wire();
    {
        std::lock_guard<std::mutex> lock(mv::server_config.apps_mutex);
        mv::server_config.apps.push_back(app(12, std::string(300, 'n'), "test"));
        mv::server_config.apps.push_back(app(13, "", "fake"));
    }
    mv::send_app_list(s);
    const Msg m = next(proto::SRV_APPLIST);
    std::vector<mvtest::AppEntry> list;
    int count = -1;
    ASSERT_TRUE(mvtest::parse_app_list(m, list, &count));
    struct Want {
        uint16_t id;
        uint8_t kind;
        std::string name;
    };
    const Want want[] = {
        {1, 5, "Fake"},  {2, 5, "Noll"},    {3, 5, "Trasig"}, {4, 5, "Tyst"},  {6, 5, "Relativ"},
        {7, 1, "Testbild"}, {8, 5, "Först"}, {8, 5, "Sist"},  {1, 5, "Stor"},  // id 65537 as its low 16 bits
        {12, 1, std::string(255, 'n')}, {13, 5, ""},
    };
    ASSERT_EQ(count, static_cast<int>(sizeof want / sizeof want[0]));
    ASSERT_EQ(list.size(), sizeof want / sizeof want[0]);
    for (size_t i = 0; i < list.size(); i++) {
        EXPECT_EQ(list[i].id, want[i].id) << i;
        EXPECT_EQ(list[i].kind, want[i].kind) << i;
        EXPECT_EQ(list[i].name, want[i].name) << i;
    }
    // Nothing after the last entry.
    size_t expected_size = 2;
    for (const Want& w : want) expected_size += 4 + w.name.size();
    EXPECT_EQ(m.payload.size(), expected_size);
}

TEST_F(SessionTest, SendingStopsForGoodAfterAFailure) {
    wire();
    s.alive = false;
    EXPECT_FALSE(mv::send_message(s, proto::SRV_TEXT, "\0x", 2));
    s.alive = true;
    mv::send_state(s, 0, 1, 0);
    next(proto::SRV_STATE);  // the text before it never went out

    client->close();
    const std::vector<uint8_t> big(100000, 0);
    bool failed = false;
    for (int i = 0; i < 1000 && !failed; i++) {
        failed = !mv::send_message(s, proto::SRV_TEXT, big.data(), static_cast<uint32_t>(big.size()));
        if (!failed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(failed);
    EXPECT_FALSE(s.alive.load());
    EXPECT_FALSE(mv::send_message(s, proto::SRV_PONG, "abcd", 4));
}

TEST(KeyCheck, ComparesWholeKeys) {
    struct Case {
        std::string server, client;
        bool match;
    };
    const std::string k32(32, 'k');
    const Case cases[] = {
        {"", "", true},          {"", "vad som helst", true}, {"hemlig", "hemlig", true},
        {"hemlig", "hemlih", false}, {"hemlig", "Hemlig", false}, {"hemlig", "hemli", false},
        {"hemlig", "hemligt", false}, {"hemlig", "", false},   {k32, k32, true},
        {k32 + "k", k32, false},  // a server key over 32 bytes matches no client
        {std::string("a\0b", 3), std::string("a\0c", 3), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mv::key_matches(c.server, c.client), c.match) << "'" << c.server << "' vs '" << c.client << "'";
}

// A whole session: run_session on the host side of a loopback pair.
class WholeSession : public SessionTest {
protected:
    void start(const std::string& peer = "10.1.2.3") {
        mv::sock_t h = mv::INVALID_SOCK, c = mv::INVALID_SOCK;
        ASSERT_TRUE(mvtest::loopback_pair(h, c));
        client = std::make_unique<ProtoClient>(c);
        served = std::thread([h, peer] { mv::run_session(h, peer.c_str()); });
    }
    void TearDown() override {
        if (client) client->close();
        if (served.joinable()) served.join();
    }
    // The next message that is not a picture or sound.
    bool control(Msg& m) {
        while (client->read(m, 5000))
            if (m.type != proto::SRV_FRAME && m.type != proto::SRV_AUDIO) return true;
        return false;
    }
    std::thread served;
};

TEST_F(WholeSession, HelloIsClamped) {
    struct Case {
        uint16_t w, h;
        uint8_t fps;
        uint32_t rate;
        uint8_t channels;
        int32_t max_fps;
        int ew, eh, efps;
        uint32_t erate;
        int ech;
    };
    const Case cases[] = {
        {1920, 1200, 30, 22050, 2, 60, 1920, 1200, 30, 22050, 2},
        {1921, 1200, 30, 22050, 2, 60, 640, 480, 30, 22050, 2},
        {640, 119, 30, 22050, 2, 60, 640, 480, 30, 22050, 2},
        {159, 480, 30, 22050, 2, 60, 640, 480, 30, 22050, 2},
        {640, 1201, 30, 22050, 2, 60, 640, 480, 30, 22050, 2},
        {160, 120, 30, 22050, 2, 60, 160, 120, 30, 22050, 2},
        {1023, 767, 30, 22050, 2, 60, 1016, 760, 30, 22050, 2},
        {800, 600, 61, 48000, 1, 60, 800, 600, 60, 48000, 1},
        {800, 600, 0, 1, 2, 60, 800, 600, 5, 1, 2},
        {800, 600, 30, 48001, 1, 3, 800, 600, 5, 0, 1},  // max_fps under 5 still grants 5
        {800, 600, 25, 0, 0, 20, 800, 600, 20, 0, 2},
        {800, 600, 255, 0xFFFFFFFF, 7, 60, 800, 600, 60, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " fps " + std::to_string(c.fps) + " rate " +
                     std::to_string(c.rate) + " ch " + std::to_string(c.channels));
        mv::server_config.max_fps = c.max_fps;
        start();
        mvtest::Hello h;
        h.width = c.w;
        h.height = c.h;
        h.fps = c.fps;
        h.rate = c.rate;
        h.channels = c.channels;
        mvtest::Config cfg;
        ASSERT_TRUE(client->handshake(h, &cfg));
        EXPECT_EQ(cfg.width, c.ew);
        EXPECT_EQ(cfg.height, c.eh);
        EXPECT_EQ(cfg.fps, c.efps);
        EXPECT_EQ(cfg.rate, c.erate);
        EXPECT_EQ(cfg.channels, c.ech);
        EXPECT_EQ(cfg.byte0, 1);
        EXPECT_EQ(cfg.byte1, 0);
        EXPECT_EQ(cfg.bits, 16);
        TearDown();
    }
}

TEST_F(WholeSession, ServerNameFillsItsField) {
    struct Case {
        std::string name;
        std::vector<uint8_t> field;
    };
    std::vector<uint8_t> short_field(32, 0);
    std::memcpy(short_field.data(), "Tio tecken", 10);
    const std::string forty(40, 'x');
    const Case cases[] = {
        {"Tio tecken", short_field},
        {forty, std::vector<uint8_t>(32, 'x')},  // cut to 32 bytes, no terminator
    };
    for (const Case& c : cases) {
        mv::server_config.name = c.name;
        start();
        mvtest::Config cfg;
        ASSERT_TRUE(client->handshake(mvtest::Hello(), &cfg));
        EXPECT_EQ(cfg.name_field, c.field);
        TearDown();
    }
}

TEST_F(WholeSession, BadHelloClosesWithoutReply) {
    struct Case {
        const char* what;
        uint8_t type;
        uint32_t size;
        std::string magic;
    };
    const Case cases[] = {
        {"47 bytes", proto::CL_HELLO, 47, "UB15"},
        {"4097 bytes", proto::CL_HELLO, 4097, "UB15"},
        {"wrong magic", proto::CL_HELLO, 80, "UB16"},
        {"not a hello first", proto::CL_PING, 80, "UB15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        mvtest::Hello h;
        h.size = c.size;
        h.magic = c.magic;
        client->send(c.type, mvtest::hello_payload(h));
        Msg m;
        EXPECT_FALSE(client->read(m, 5000));
        EXPECT_TRUE(client->closed());
        TearDown();
    }
    // A client that closes without sending anything.
    start();
    client->close();
    served.join();
}

TEST_F(WholeSession, ShortHelloAndEmptyNameAreAccepted) {
    start("10.9.8.7");
    mvtest::Hello h;
    h.size = 48;  // no key field
    h.name = "";
    ASSERT_TRUE(client->handshake(h));
    client->send_launch(1);
    Msg m;
    ASSERT_TRUE(control(m));  // "Startar Fake ..."
    ASSERT_TRUE(control(m));
    ASSERT_TRUE(control(m));
    EXPECT_EQ(m.type, proto::SRV_STATE);
    EXPECT_EQ(take_calls(), "open Fake as 10.9.8.7");  // the peer address stands in for the name
}

TEST_F(WholeSession, WrongKeyGetsConfigThenErrorThenClose) {
    struct Case {
        const char* what;
        std::string key;
        uint32_t size;
    };
    const Case cases[] = {
        {"wrong key", "hemlis", 80},
        {"hello without key field", "hemlig", 48},
    };
    mv::server_config.key = "hemlig";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        mvtest::Hello h;
        h.key = c.key;
        h.size = c.size;
        client->send_hello(h);
        Msg m;
        mvtest::Config cfg;
        ASSERT_TRUE(client->read(m));
        EXPECT_TRUE(mvtest::parse_config(m, cfg));
        ASSERT_TRUE(client->read(m));
        mvtest::Text t;
        ASSERT_TRUE(mvtest::parse_text(m, t));
        EXPECT_EQ(t.kind, proto::TEXT_ERROR);
        EXPECT_EQ(t.text, "Fel nyckel. Ange rätt nyckel med F10.");
        EXPECT_FALSE(client->read(m, 5000));
        EXPECT_TRUE(client->closed());
        TearDown();
    }
    start();
    mvtest::Hello right;
    right.key = "hemlig";
    EXPECT_TRUE(client->handshake(right));
}

TEST_F(WholeSession, IgnoresStrayMessagesAndKeepsPayloadLimit) {
    start();
    ASSERT_TRUE(client->handshake());
    client->send_launch(1);
    Msg m;
    for (int i = 0; i < 3; i++) ASSERT_TRUE(control(m));
    take_calls();

    client->send_hello();                                     // a second hello
    client->send(0x4E, std::vector<uint8_t>(4, 1));           // outside the client types
    client->send(0x20, {});
    client->send_text(std::string(65536, 't'));               // the largest payload
    client->send_ping(42);
    ASSERT_TRUE(client->wait_for(proto::SRV_PONG, m));
    EXPECT_EQ(proto::get_u32(m.payload.data()), 42u);
    EXPECT_EQ(take_calls(), "text of 65536");

    client->send(proto::CL_TEXT, std::vector<uint8_t>(65537, 't'));
    EXPECT_TRUE(client->wait_closed());
    served.join();
    EXPECT_EQ(take_calls(), "");  // the oversized text never reached the source
    EXPECT_EQ(closed.load(), 1);   // the teardown closed and deleted the source
    EXPECT_EQ(deleted.load(), 1);
}

TEST_F(WholeSession, ClearedAliveEndsSessionWhileInputKeepsComing) {
    start();
    ASSERT_TRUE(client->handshake());
    client->send_launch(1);
    Msg m;
    for (int i = 0; i < 3; i++) ASSERT_TRUE(control(m));
    client->send_key(0xFF, 0, true);  // the fake clears alive, as a failed send would
    for (int i = 0; i < 50; i++) client->send_key('A', 0, true);
    EXPECT_TRUE(client->wait_closed());
    served.join();
    EXPECT_EQ(closed.load(), 1);
}

TEST_F(WholeSession, TestAppStreamsAndMenuReturnsHome) {
    start();
    mvtest::Hello h;
    h.width = 320;
    h.height = 240;
    ASSERT_TRUE(client->handshake(h));
    client->send_launch(7);
    Msg m;
    for (int i = 0; i < 3; i++) ASSERT_TRUE(control(m));
    mvtest::State st;
    ASSERT_TRUE(mvtest::parse_state(m, st));
    EXPECT_EQ(st.kind, proto::KIND_SCREEN);
    client->send_mouse_abs(10, 10);
    client->send_key('A', 0x1E, true);
    client->send_menu();
    ASSERT_TRUE(control(m));
    ASSERT_TRUE(mvtest::parse_state(m, st));
    EXPECT_EQ(st.mode, 0);
    ASSERT_TRUE(control(m));
    EXPECT_EQ(m.type, proto::SRV_APPLIST);
}

}  // namespace
