// The client's side of the wire: every host message applied to the shared
// state, the receive loop's limits and buffers, send_msg's framing, the
// hello record, and the connection cycle's state and status texts.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "client/client.h"
#include "proto/protocol.h"
#include "tests/fakes/client_fakes.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes config_payload(int w, int h, uint32_t rate, uint8_t channels, const std::string& name) {
    Bytes p(45, 0);
    p[0] = 1;
    proto::put_u16(&p[2], (uint16_t)w);
    proto::put_u16(&p[4], (uint16_t)h);
    p[6] = 30;
    proto::put_u32(&p[7], rate);
    p[11] = channels;
    p[12] = 16;
    memcpy(&p[13], name.data(), name.size() < 32 ? name.size() : 32);
    return p;
}

struct App {
    uint16_t id;
    uint8_t kind;
    std::string name;
};

Bytes applist_payload(uint16_t count, const std::vector<App>& apps) {
    Bytes p(2);
    proto::put_u16(&p[0], count);
    for (const App& a : apps) {
        uint8_t e[4];
        proto::put_u16(e, a.id);
        e[2] = a.kind;
        e[3] = (uint8_t)a.name.size();
        p.insert(p.end(), e, e + 4);
        p.insert(p.end(), a.name.begin(), a.name.end());
    }
    return p;
}

// A tile stream that fills every tile with one colour.
Bytes fill_stream(int w, int h, uint16_t colour) {
    int tiles = ((w + 7) / 8) * ((h + 7) / 8);
    Bytes s((size_t)tiles, proto::TILE_FILL);
    for (int i = 0; i < tiles; i++) {
        s.push_back((uint8_t)colour);
        s.push_back((uint8_t)(colour >> 8));
    }
    return s;
}

Bytes frame_payload(uint32_t id, int w, int h, uint32_t raw_len, const Bytes& zstream) {
    Bytes p(17, 0);
    proto::put_u32(&p[0], id);
    proto::put_u16(&p[4], (uint16_t)w);
    proto::put_u16(&p[6], (uint16_t)h);
    proto::put_u32(&p[9], raw_len);
    p.insert(p.end(), zstream.begin(), zstream.end());
    return p;
}

Bytes deflate(const Bytes& raw) {
    uLongf n = compressBound(raw.size());
    Bytes out(n);
    EXPECT_EQ(compress2(out.data(), &n, raw.data(), raw.size(), 1), Z_OK);
    out.resize(n);
    return out;
}

Bytes good_frame(uint32_t id, int w, int h, uint16_t colour) {
    Bytes raw = fill_stream(w, h, colour);
    return frame_payload(id, w, h, (uint32_t)raw.size(), deflate(raw));
}

class Messages : public ::testing::Test {
protected:
    void SetUp() override {
        fake_reset();
        connected = 1;
    }
    void TearDown() override {
        EXPECT_EQ(fake.frame_lock_depth, 0);
        EXPECT_EQ(fake.send_lock_depth, 0);
        fake_reset();
    }
    static void handle(uint8_t type, const Bytes& p) { handle_server_msg(type, p.data(), (int32_t)p.size()); }
    // The frame ids of every CL_FRAME_ACK sent so far.
    static std::vector<uint32_t> acks() {
        std::vector<uint32_t> ids;
        for (auto& m : fake_sent_messages()) {
            EXPECT_EQ(m.first, proto::CL_FRAME_ACK);
            EXPECT_EQ(m.second.size(), 4u);
            ids.push_back(proto::get_u32(m.second.data()));
        }
        return ids;
    }
};

TEST_F(Messages, ConfigShowsTheNameAndMakesBitmapAndSoundOnlyWhenNeeded) {
    have_frame = 1;
    handle(proto::SRV_CONFIG, config_payload(320, 240, 22050, 2, "Vardagsrum"));
    EXPECT_STREQ(status_text, "Vardagsrum");
    ASSERT_EQ(fake.dib_calls.size(), 1u);
    EXPECT_EQ(fake.dib_calls[0], std::make_pair(320, 240));
    ASSERT_EQ(fake.audio_opens.size(), 1u);
    EXPECT_EQ(fake.audio_opens[0], std::make_pair(22050, 2));
    EXPECT_EQ(have_frame, 0);
    EXPECT_TRUE(fake.posted.empty());

    // The same size and format again: bitmap and sound are left alone, the
    // picture is hidden until the next frame.
    have_frame = 1;
    handle(proto::SRV_CONFIG, config_payload(320, 240, 22050, 2, "Vardagsrum"));
    EXPECT_EQ(fake.dib_calls.size(), 1u);
    EXPECT_EQ(fake.audio_opens.size(), 1u);
    EXPECT_EQ(have_frame, 0);

    // Another rate reopens the sound device.
    handle(proto::SRV_CONFIG, config_payload(320, 240, 44100, 2, "Vardagsrum"));
    ASSERT_EQ(fake.audio_opens.size(), 2u);
    EXPECT_EQ(fake.audio_opens[1], std::make_pair(44100, 2));
}

TEST_F(Messages, ConfigRetriesSoundWhileNoDeviceIsOpen) {
    fake.fail_audio = true;
    handle(proto::SRV_CONFIG, config_payload(640, 480, 22050, 2, "x"));
    handle(proto::SRV_CONFIG, config_payload(640, 480, 22050, 2, "x"));
    EXPECT_EQ(fake.audio_opens.size(), 2u);
}

TEST_F(Messages, ConfigNameOfThirtyTwoBytesShowsInFull) {
    std::string name(32, 'N');
    handle(proto::SRV_CONFIG, config_payload(640, 480, 0, 1, name));
    EXPECT_EQ(std::string(status_text), name);
}

TEST_F(Messages, ConfigThatIsShortOrHasAnUnshowableSizeIsIgnored) {
    Bytes short_config = config_payload(320, 240, 22050, 2, "x");
    short_config.resize(44);
    const Bytes cases[] = {
        short_config,
        config_payload(0, 480, 22050, 2, "x"),
        config_payload(640, 0, 22050, 2, "x"),
        config_payload(4, 4, 22050, 2, "x"),
        config_payload(4096, 480, 22050, 2, "x"),
        config_payload(640, 65535, 22050, 2, "x"),
    };
    for (const Bytes& c : cases) {
        have_frame = 1;
        handle(proto::SRV_CONFIG, c);
        EXPECT_EQ(have_frame, 1);
    }
    EXPECT_TRUE(fake.dib_calls.empty());
    EXPECT_TRUE(fake.audio_opens.empty());
    EXPECT_STREQ(status_text, "");
}

TEST_F(Messages, AppListStoresEntriesAndStopsAtTheLimits) {
    std::vector<App> seventy;
    for (int i = 0; i < 70; i++) seventy.push_back({(uint16_t)(100 + i), 1, "app" + std::to_string(i)});
    std::vector<App> cut = {{1, 3, "Webb"}, {2, 2, "Fonster"}};
    Bytes runs_past = applist_payload(3, cut);
    runs_past.insert(runs_past.end(), {9, 0, 1, 10, 'a', 'b'});  // claims 10 name bytes, has 2
    struct Case {
        const char* what;
        Bytes payload;
        int count;
    } cases[] = {
        {"empty payload", {}, 0},
        {"one byte", {5}, 0},
        {"count zero", applist_payload(0, cut), 0},
        {"count below entries", applist_payload(1, cut), 1},
        {"seventy entries keep 64", applist_payload(70, seventy), 64},
        {"entry running past the payload ends the list", runs_past, 2},
        {"header of an entry cut short", Bytes{3, 0, 1, 0, 1}, 0},
    };
    for (const Case& c : cases) {
        app_count = 5;
        selected_app = 0;
        handle(proto::SRV_APPLIST, c.payload);
        EXPECT_EQ(app_count, c.count) << c.what;
    }
    handle(proto::SRV_APPLIST, applist_payload(70, seventy));
    EXPECT_EQ(app_list[63].id, 163);
    EXPECT_STREQ(app_list[63].name, "app63");
    EXPECT_GT(fake.frame_lock_entries, 0);
    EXPECT_EQ(fake_posted(WM_APP_STATE), (int)(sizeof cases / sizeof cases[0]) + 1);
}

TEST_F(Messages, AppListConvertsAndCutsNames) {
    std::string long_name(100, 'x');
    handle(proto::SRV_APPLIST, applist_payload(2, {{7, 3, "F\xC3\xB6nster"}, {65535, 9, long_name}}));
    ASSERT_EQ(app_count, 2);
    EXPECT_EQ(app_list[0].id, 7);
    EXPECT_EQ(app_list[0].kind, 3);
    EXPECT_STREQ(app_list[0].name, "F\xF6nster");
    EXPECT_EQ(app_list[1].id, 65535);
    EXPECT_EQ(app_list[1].kind, 9);
    EXPECT_EQ(std::string(app_list[1].name), std::string(63, 'x'));
}

TEST_F(Messages, AppListKeepsASelectionThatStillExists) {
    std::vector<App> three = {{1, 1, "a"}, {2, 1, "b"}, {3, 1, "c"}};
    selected_app = 2;
    handle(proto::SRV_APPLIST, applist_payload(3, three));
    EXPECT_EQ(selected_app, 2);
    handle(proto::SRV_APPLIST, applist_payload(2, three));
    EXPECT_EQ(selected_app, 0);
}

TEST_F(Messages, FrameIsDecodedCountedPostedAndAcknowledged) {
    handle(proto::SRV_FRAME, good_frame(1, 640, 480, 0x7C00));
    EXPECT_EQ(have_frame, 1);
    EXPECT_EQ(frame_count, 1u);
    EXPECT_EQ(fake_posted(WM_APP_FRAME), 1);
    EXPECT_EQ(acks(), std::vector<uint32_t>{1});
    ASSERT_NE(frame_pixels, nullptr);
    EXPECT_EQ(frame_pixels[0], 0x7C00);
    EXPECT_EQ(frame_pixels[640 * 480 - 1], 0x7C00);
}

TEST_F(Messages, FrameOfANewSizeRecreatesTheBitmapBeforeDrawing) {
    handle(proto::SRV_FRAME, good_frame(1, 640, 480, 0x0001));
    handle(proto::SRV_FRAME, good_frame(2, 320, 240, 0x03E0));
    ASSERT_EQ(fake.dib_calls.size(), 2u);
    EXPECT_EQ(fake.dib_calls[1], std::make_pair(320, 240));
    EXPECT_EQ(frame_width, 320);
    EXPECT_EQ(frame_height, 240);
    EXPECT_EQ(fake.pixels.size(), 320u * 240u);
    EXPECT_EQ(frame_pixels[320 * 240 - 1], 0x03E0);
    // The same size again makes no new bitmap.
    handle(proto::SRV_FRAME, good_frame(3, 320, 240, 0x001F));
    EXPECT_EQ(fake.dib_calls.size(), 2u);
    EXPECT_EQ(acks(), (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(Messages, RefusedOrBrokenFramesLeaveTheBitmapButAreStillAcknowledged) {
    Bytes raw = fill_stream(64, 64, 0x1234);
    Bytes z = deflate(raw);
    Bytes garbage = z;
    garbage[garbage.size() / 2] ^= 0xFF;
    garbage[garbage.size() - 1] ^= 0xFF;
    struct Case {
        const char* what;
        Bytes payload;
    } cases[] = {
        {"not a zlib stream", frame_payload(10, 64, 64, (uint32_t)raw.size(), Bytes{1, 2, 3, 4})},
        {"damaged zlib stream", frame_payload(11, 64, 64, (uint32_t)raw.size(), garbage)},
        {"raw length too small for the stream", frame_payload(12, 64, 64, (uint32_t)raw.size() - 1, z)},
        {"empty zlib stream", frame_payload(13, 64, 64, (uint32_t)raw.size(), {})},
        {"raw length beyond every tile raw", frame_payload(14, 64, 64, 64 * 129 + 1, z)},
        {"raw length near 4 GiB", frame_payload(15, 64, 64, 0xFFFFFFF0u, z)},
        {"width zero", frame_payload(16, 0, 64, (uint32_t)raw.size(), z)},
        {"height above the client's limit", frame_payload(17, 64, 4000, (uint32_t)raw.size(), z)},
    };
    handle(proto::SRV_FRAME, good_frame(1, 64, 64, 0x5555));
    have_frame = 0;
    uint32_t id = 10;
    std::vector<uint32_t> want = {1};
    for (const Case& c : cases) {
        handle(proto::SRV_FRAME, c.payload);
        want.push_back(id++);
        EXPECT_EQ(have_frame, 0) << c.what;
        EXPECT_EQ(frame_width, 64) << c.what;
        EXPECT_EQ(frame_pixels[0], 0x5555) << c.what;
    }
    EXPECT_EQ(fake.dib_calls.size(), 1u);
    EXPECT_EQ(frame_count, (uint32_t)want.size());
    EXPECT_EQ(fake_posted(WM_APP_FRAME), (int)want.size());
    EXPECT_EQ(acks(), want);
    // The inflate buffer was never sized from a refused length.
    EXPECT_LE(inflate_capacity, 64 * 129 + 4096);
}

TEST_F(Messages, FrameWithoutBitmapPixelsIsStillShownAsArrived) {
    fake.fail_dib = true;
    handle(proto::SRV_FRAME, good_frame(4, 640, 480, 0x7FFF));
    EXPECT_EQ(frame_pixels, nullptr);
    EXPECT_EQ(have_frame, 1);
    EXPECT_EQ(acks(), std::vector<uint32_t>{4});
}

TEST_F(Messages, ShortFrameIsIgnoredWithoutAcknowledgement) {
    Bytes p = good_frame(5, 640, 480, 1);
    p.resize(16);
    handle(proto::SRV_FRAME, p);
    EXPECT_EQ(frame_count, 0u);
    EXPECT_TRUE(fake.posted.empty());
    EXPECT_TRUE(fake.sent.empty());
}

TEST_F(Messages, FrameWithADecoderFaultKeepsTheTilesBeforeIt) {
    Bytes raw = fill_stream(64, 64, 0x0421);
    raw[10] = 6;  // kind 6 at tile 10
    handle(proto::SRV_FRAME, frame_payload(1, 64, 64, (uint32_t)raw.size(), deflate(raw)));
    EXPECT_EQ(have_frame, 1);
    EXPECT_EQ(frame_pixels[64 * 8 + 8], 0x0421);   // tile 9 (second row, second column)
    EXPECT_EQ(frame_pixels[64 * 8 + 16], 0);       // tile 10
    EXPECT_EQ(acks(), std::vector<uint32_t>{1});
}

TEST_F(Messages, AudioGoesToTheSoundDevice) {
    handle(proto::SRV_AUDIO, Bytes{1, 2, 3, 4});
    handle(proto::SRV_AUDIO, Bytes{});
    ASSERT_EQ(fake.audio_packets.size(), 2u);
    EXPECT_EQ(fake.audio_packets[0], (Bytes{1, 2, 3, 4}));
    EXPECT_TRUE(fake.audio_packets[1].empty());
}

TEST_F(Messages, StateSetsModePointerAndKind) {
    struct Case {
        Bytes payload;
        int mode, pointer, kind, have;
    } cases[] = {
        {{1, 1, 3}, 1, 1, 3, 1},
        {{1, 0}, 1, 1, 3, 1},      // two bytes: nothing changes
        {{1, 0, 5, 9}, 1, 0, 5, 1},
        {{0, 1, 0}, 0, 1, 0, 0},   // home screen hides the picture
    };
    int posts = 0;
    for (const Case& c : cases) {
        have_frame = 1;
        handle(proto::SRV_STATE, c.payload);
        EXPECT_EQ(screen_mode, c.mode);
        EXPECT_EQ(pointer_absolute, c.pointer);
        EXPECT_EQ(running_kind, c.kind);
        EXPECT_EQ(have_frame, c.have);
        EXPECT_EQ(fake_posted(WM_APP_STATE), ++posts);
    }
}

TEST_F(Messages, TextGoesToItsTargetByKind) {
    struct Case {
        uint8_t kind;
        const char* text;
        const char* target;
    } cases[] = {
        {0, "Startar Webb ...", status_text},
        {1, "http://exempel.se/", web_address},
        {2, "Fel nyckel. Ange r\xC3\xA4tt nyckel med F10.", status_text},
        {3, "Anteckningar", title_text},
        {4, "1234", pin_text},
        {9, "ok\xC3\xA4nd", status_text},
    };
    for (const Case& c : cases) {
        Bytes p = {c.kind};
        p.insert(p.end(), c.text, c.text + strlen(c.text));
        handle(proto::SRV_TEXT, p);
        std::vector<char> want(300);
        utf8_to_latin1((const uint8_t*)c.text, (int32_t)strlen(c.text), want.data(), 300);
        EXPECT_STREQ(c.target, want.data()) << (int)c.kind;
    }
    EXPECT_STREQ(status_text, "ok\xE4nd");
    EXPECT_EQ(fake_posted(WM_APP_STATE), 6);
}

TEST_F(Messages, TitleTextSetsTheCaptionUnlessEmpty) {
    handle(proto::SRV_TEXT, Bytes{3, 'D', 'o', 'k'});
    EXPECT_STREQ(caption_text, "Morvalix! - Dok");
    EXPECT_EQ(fake_posted(WM_APP_CAPTION), 1);
    handle(proto::SRV_TEXT, Bytes{3});
    EXPECT_STREQ(title_text, "");
    EXPECT_STREQ(caption_text, "Morvalix! - Dok");
    EXPECT_EQ(fake_posted(WM_APP_CAPTION), 1);
}

TEST_F(Messages, PinTextKeepsThirtyOneCharactersAndEmptyTextIsIgnored) {
    Bytes p = {4};
    p.insert(p.end(), 40, '7');
    handle(proto::SRV_TEXT, p);
    EXPECT_EQ(std::string(pin_text), std::string(31, '7'));
    handle(proto::SRV_TEXT, Bytes{});
    EXPECT_EQ(fake_posted(WM_APP_STATE), 1);
}

TEST_F(Messages, PongGivesThePingAcrossTheTickWrap) {
    struct Case {
        uint32_t sent, now, ping;
    } cases[] = {{1000, 1250, 250}, {0xFFFFFF00u, 0x100, 0x200}, {5, 5, 0}};
    for (const Case& c : cases) {
        fake.tick = c.now;
        Bytes p(6, 0xAA);
        proto::put_u32(p.data(), c.sent);
        handle(proto::SRV_PONG, p);
        EXPECT_EQ(ping_ms, c.ping);
    }
    handle(proto::SRV_PONG, Bytes{1, 2, 3});
    EXPECT_EQ(ping_ms, 0u);
}

TEST_F(Messages, UnknownTypesAreIgnored) {
    for (uint8_t type : {0, 8, 0x40, 0xFF}) handle(type, Bytes{1, 2, 3, 4, 5});
    EXPECT_TRUE(fake.posted.empty());
    EXPECT_TRUE(fake.sent.empty());
}

// ---- Receive loop ------------------------------------------------------------

TEST_F(Messages, ReceiveTakesFourMebibytesAndDropsOneByteMore) {
    fake_queue_msg(proto::SRV_AUDIO, Bytes(4194304, 7));
    EXPECT_EQ(net_receive_one(), 1);
    ASSERT_EQ(fake.audio_packets.size(), 1u);
    EXPECT_EQ(fake.audio_packets[0].size(), 4194304u);
    EXPECT_EQ(byte_count, 4194304u + 5);

    fake.incoming.clear();
    fake.incoming_pos = 0;
    fake_queue_msg(proto::SRV_AUDIO, Bytes(4194305, 7));
    EXPECT_EQ(net_receive_one(), 0);
    EXPECT_EQ(fake.incoming_pos, 5u);  // the payload was not read
    EXPECT_EQ(fake.audio_packets.size(), 1u);
}

TEST_F(Messages, ReceiveBufferGrowsOnlyAndSurvivesConnections) {
    fake_queue_msg(proto::SRV_STATE, Bytes{});
    EXPECT_EQ(net_receive_one(), 1);
    EXPECT_EQ(rx_capacity, 65536);
    uint8_t* first = rx_buffer;
    fake_queue_msg(proto::SRV_AUDIO, Bytes(65535, 1));
    EXPECT_EQ(net_receive_one(), 1);
    EXPECT_EQ(rx_buffer, first);
    fake_queue_msg(proto::SRV_AUDIO, Bytes(65536, 1));
    EXPECT_EQ(net_receive_one(), 1);
    EXPECT_EQ(rx_capacity, 65536 * 2);
    net_connection_ended();
    fake_queue_msg(proto::SRV_AUDIO, Bytes(10, 1));
    EXPECT_EQ(net_receive_one(), 1);
    EXPECT_EQ(rx_capacity, 65536 * 2);
}

TEST_F(Messages, ReceiveEndsWhenTheStreamEndsInsideAMessage) {
    fake_queue_msg(proto::SRV_AUDIO, Bytes(100, 1));
    fake.incoming.resize(fake.incoming.size() - 1);
    EXPECT_EQ(net_receive_one(), 0);
    EXPECT_TRUE(fake.audio_packets.empty());
    EXPECT_EQ(net_receive_one(), 0);  // no header either
}

TEST_F(Messages, ReceiveLoopRunsASessionUntilTheHostCloses) {
    fake_queue_msg(proto::SRV_CONFIG, config_payload(320, 240, 22050, 2, "Hem"));
    fake_queue_msg(proto::SRV_APPLIST, applist_payload(1, {{1, 1, "Test"}}));
    fake_queue_msg(proto::SRV_STATE, Bytes{0, 1, 0});
    fake_queue_msg(proto::SRV_STATE, Bytes{1, 1, 1});
    fake_queue_msg(proto::SRV_FRAME, good_frame(1, 320, 240, 0x03FF));
    fake_queue_msg(proto::SRV_FRAME, good_frame(2, 320, 240, 0x03FF));
    net_receive_loop();
    EXPECT_EQ(fake.incoming_pos, fake.incoming.size());
    EXPECT_EQ(app_count, 1);
    EXPECT_EQ(screen_mode, 1);
    EXPECT_EQ(have_frame, 1);
    EXPECT_EQ(acks(), (std::vector<uint32_t>{1, 2}));
}

TEST_F(Messages, ReceiveLoopStopsForQuitReconnectOrALostSend) {
    for (int reason = 0; reason < 3; reason++) {
        fake_reset();
        connected = 1;
        fake_queue_msg(proto::SRV_FRAME, good_frame(1, 64, 64, 1));
        fake_queue_msg(proto::SRV_STATE, Bytes{1, 1, 1});
        if (reason == 0) quit_requested = 1;
        if (reason == 1) reconnect_requested = 1;
        if (reason == 2) fake.send_fail_after = 0;  // the acknowledgement fails
        net_receive_loop();
        EXPECT_EQ(screen_mode, 0) << reason;
        EXPECT_EQ(frame_count, reason == 2 ? 1u : 0u) << reason;
    }
}

// ---- send_msg -------------------------------------------------------------------

TEST_F(Messages, SendWritesHeaderAndPayloadWhole) {
    fake.send_max_chunk = 5;  // the header in one call, the payload in pieces
    uint8_t payload[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    send_msg(proto::CL_TEXT, payload, 10);
    send_msg(proto::CL_MENU, nullptr, 0);
    auto sent = fake_sent_messages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].first, proto::CL_TEXT);
    EXPECT_EQ(sent[0].second, Bytes(payload, payload + 10));
    EXPECT_EQ(sent[1].first, proto::CL_MENU);
    EXPECT_TRUE(sent[1].second.empty());
    EXPECT_EQ(fake.sent.size(), 20u);
    EXPECT_EQ(fake.send_calls, 4);
    EXPECT_EQ(fake.send_lock_entries, 2);
    EXPECT_EQ(connected, 1);
}

TEST_F(Messages, SendFailureClearsConnectedAndLaterSendsDoNothing) {
    uint8_t payload[8] = {};
    struct Case {
        long fail_after;
        int32_t chunk;
        size_t sent;
    } cases[] = {{0, 0, 0}, {3, 0, 3}, {9, 0, 9}, {9, 5, 9}, {12, 2, 2}};
    for (const Case& c : cases) {
        fake_reset();
        connected = 1;
        fake.send_fail_after = c.fail_after;
        fake.send_max_chunk = c.chunk;
        send_msg(proto::CL_PING, payload, 8);
        EXPECT_EQ(connected, 0);
        EXPECT_EQ(fake.sent.size(), c.sent);
        int calls = fake.send_calls;
        send_msg(proto::CL_PING, payload, 8);
        EXPECT_EQ(fake.send_calls, calls);
    }
}

TEST_F(Messages, PutU32LeStoresLeastSignificantFirst) {
    uint8_t b[4];
    put_u32le(b, 0x12345678u);
    EXPECT_EQ(Bytes(b, b + 4), (Bytes{0x78, 0x56, 0x34, 0x12}));
}

// ---- Hello ----------------------------------------------------------------------

TEST(Hello, HoldsTheSettingsExactly) {
    ClientSettings s;
    settings_defaults(&s);
    strcpy(s.host, "10.0.0.2");
    s.width = 800;
    s.height = 600;
    s.fps = 25;
    s.sound_rate = 44100;
    s.channels = 1;
    strcpy(s.name, "RETRO-P\xC5");
    strcpy(s.key, "hemlig");
    uint8_t hello[80];
    memset(hello, 0xEE, sizeof hello);
    ASSERT_EQ(build_hello(&s, hello), 80);
    Bytes want = {'U', 'B', '1', '5', 1, 0, 0x20, 0x03, 0x58, 0x02, 25, 0x44, 0xAC, 0x00, 0x00, 1};
    const char name[] = "RETRO-P\xC3\x85";
    Bytes field(32, 0);
    memcpy(field.data(), name, strlen(name));
    want.insert(want.end(), field.begin(), field.end());
    Bytes key(32, 0);
    memcpy(key.data(), "hemlig", 6);
    want.insert(want.end(), key.begin(), key.end());
    EXPECT_EQ(Bytes(hello, hello + 80), want);
}

TEST(Hello, AsksForNoSoundWhenSoundIsOffAndCutsLongTexts) {
    ClientSettings s;
    settings_defaults(&s);
    s.sound = 0;
    s.width = 0x12345;
    s.fps = 0x105;
    memset(s.name, 'n', 32);
    s.name[32] = 0;
    memset(s.key, 'k', 32);
    s.key[32] = 0;
    uint8_t hello[80];
    build_hello(&s, hello);
    EXPECT_EQ(proto::get_u32(hello + 11), 0u);
    EXPECT_EQ(hello[15], 2);
    EXPECT_EQ(proto::get_u16(hello + 6), 0x2345);
    EXPECT_EQ(hello[10], 5);
    EXPECT_EQ(proto::text_field_len(hello + 16, 32), 29);
    EXPECT_EQ(proto::text_field_len(hello + 48, 32), 29);
}

// ---- Connection cycle ------------------------------------------------------------

class Cycle : public Messages {
protected:
    void SetUp() override {
        Messages::SetUp();
        connected = 0;
        settings_defaults(&s);
        strcpy(s.host, "retro.lan");
    }
    ClientSettings s;
};

TEST_F(Cycle, StatusTextsOfEachStep) {
    net_status_connecting(&s);
    EXPECT_STREQ(status_text, "Ansluter till retro.lan:3300 ...");
    net_status_connect_failed(&s);
    EXPECT_STREQ(status_text,
                 "Kunde inte ansluta till retro.lan:3300. F\xF6rs\xF6ker igen ... (F10 = inst\xE4llningar)");
    net_status_dropped();
    EXPECT_STREQ(status_text, "Anslutningen br\xF6ts. Ansluter igen ...");
    EXPECT_EQ(fake_posted(WM_APP_STATE), 3);
}

TEST_F(Cycle, ConnectingResetsAndEndingClearsTheSession) {
    net_socket = 42;
    reconnect_requested = 1;
    screen_mode = 1;
    strcpy(status_text, "gammal");
    strcpy(pin_text, "1234");
    net_connection_started();
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(reconnect_requested, 0);
    EXPECT_EQ(screen_mode, 0);
    EXPECT_STREQ(status_text, "");
    EXPECT_STREQ(pin_text, "");

    handle(proto::SRV_APPLIST, applist_payload(1, {{1, 1, "a"}}));
    handle(proto::SRV_STATE, Bytes{1, 1, 1});
    net_connection_ended();
    EXPECT_EQ(connected, 0);
    EXPECT_EQ(net_socket, NET_NO_SOCKET);
    EXPECT_EQ(fake.socket_closes, 1);
    EXPECT_EQ(screen_mode, 0);
    EXPECT_EQ(app_count, 0);
    net_close_socket();
    EXPECT_EQ(fake.socket_closes, 1);  // closed once
}

TEST_F(Cycle, WrongKeyStaysOnTheStatusLineWhileReconnecting) {
    const char* error = "Fel nyckel. Ange r\xC3\xA4tt nyckel med F10.";
    const char* shown = "Fel nyckel. Ange r\xE4tt nyckel med F10.";
    Bytes text = {proto::TEXT_ERROR};
    text.insert(text.end(), error, error + strlen(error));
    for (int round = 0; round < 2; round++) {
        net_status_connecting(&s);
        net_connection_started();
        handle(proto::SRV_CONFIG, config_payload(640, 480, 22050, 2, "Servern"));
        handle(proto::SRV_TEXT, text);
        net_connection_ended();
        net_status_dropped();
        EXPECT_STREQ(status_text, shown) << round;
    }
    // A reconnect asked for with new settings shows progress again, and the
    // host taking the client shows its name.
    reconnect_requested = 1;
    net_status_connecting(&s);
    EXPECT_STREQ(status_text, "Ansluter till retro.lan:3300 ...");
    net_connection_started();
    handle(proto::SRV_CONFIG, config_payload(640, 480, 22050, 2, "Servern"));
    EXPECT_STREQ(status_text, "Servern");
}

TEST_F(Cycle, HeldErrorGivesWayToTheServerNameWhenTheHostAcceptsTheClient) {
    Bytes text = {proto::TEXT_ERROR, 'F', 'e', 'l'};
    net_connection_started();
    handle(proto::SRV_TEXT, text);
    net_connection_ended();
    net_status_dropped();
    net_status_connecting(&s);
    net_connection_started();
    handle(proto::SRV_CONFIG, config_payload(640, 480, 22050, 2, "Servern"));
    EXPECT_STREQ(status_text, "Fel");
    handle(proto::SRV_APPLIST, applist_payload(1, {{1, 1, "a"}}));
    EXPECT_STREQ(status_text, "Servern");
    // Once accepted, a later drop shows the reconnect text again.
    net_connection_ended();
    net_status_dropped();
    EXPECT_STREQ(status_text, "Anslutningen br\xF6ts. Ansluter igen ...");
}

TEST_F(Cycle, ErrorFollowedByOtherMessagesIsNotHeld) {
    net_connection_started();
    handle(proto::SRV_TEXT, Bytes{proto::TEXT_ERROR, 'x'});
    handle(proto::SRV_PONG, Bytes{0, 0, 0, 0});
    net_connection_ended();
    net_status_dropped();
    EXPECT_STREQ(status_text, "Anslutningen br\xF6ts. Ansluter igen ...");
}

}  // namespace
