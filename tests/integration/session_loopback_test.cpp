// Sessions with the real mvhost program, as a client sees them: hello and
// clamping, the key check, the app list, launch of the test app (pictures
// and sound arrive), unknown ids and types, menu, ping, payload limits and
// the log lines of a session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/protocol.h"
#include "support/proto_client.h"

namespace {

using mvtest::Msg;
using mvtest::ProtoClient;

const std::string EXE = MVHOST_PATH;

const std::string INI =
    "[server]\n"
    "namn = Värd i test\n"
    "[app1]\n"
    "namn = Testbild\n"
    "typ = test\n"
    "bredd = 640\n"
    "hojd = 480\n"
    "[app2]\n"
    "namn = Månsken\n"
    "typ = moonlight\n"
    "[app3]\n"
    "namn = Trasig\n"
    "typ = test\n"
    "bredd = 0\n";

class Loopback : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host.start(EXE, INI)) << host.output(); }
    bool connect(ProtoClient& c) { return c.connect(host.port()); }
    // The next message that is not a picture or sound.
    static bool control(ProtoClient& c, Msg& m) {
        while (c.read(m, 5000))
            if (m.type != proto::SRV_FRAME && m.type != proto::SRV_AUDIO) return true;
        return false;
    }
    static mvtest::Text control_text(ProtoClient& c) {
        Msg m;
        mvtest::Text t;
        EXPECT_TRUE(control(c, m) && mvtest::parse_text(m, t)) << "type " << int(m.type);
        return t;
    }
    mvtest::HostProcess host;
};

TEST_F(Loopback, HelloGetsClampedConfigAppListAndHomeState) {
    ProtoClient c;
    ASSERT_TRUE(connect(c));
    mvtest::Hello h;
    h.width = 1023;
    h.height = 767;
    h.fps = 90;
    h.rate = 48001;
    h.channels = 1;
    mvtest::Config cfg;
    std::vector<mvtest::AppEntry> apps;
    ASSERT_TRUE(c.handshake(h, &cfg, &apps));
    EXPECT_EQ(cfg.width, 1016);
    EXPECT_EQ(cfg.height, 760);
    EXPECT_EQ(cfg.fps, 60);
    EXPECT_EQ(cfg.rate, 0u);
    EXPECT_EQ(cfg.channels, 1);
    EXPECT_EQ(cfg.name, "Värd i test");
    // The moonlight app has no source type here, so it is left out.
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].id, 1);
    EXPECT_EQ(apps[0].kind, proto::KIND_SCREEN);
    EXPECT_EQ(apps[0].name, "Testbild");
    EXPECT_EQ(apps[1].id, 3);
    EXPECT_TRUE(host.wait_output("] Ansluten: testklient (127.0.0.1) 1016x760 60 bilder/s, ljud 48001 Hz 1 kanaler\n"))
        << host.output();
    c.close();
    EXPECT_TRUE(host.wait_output("] Frånkopplad: testklient\n")) << host.output();
}

TEST_F(Loopback, TestAppStreamsPicturesAndSound) {
    ProtoClient c;
    ASSERT_TRUE(connect(c));
    ASSERT_TRUE(c.handshake());  // 640 x 480, 22050 Hz stereo
    c.send_launch(1);
    mvtest::Text t = control_text(c);
    EXPECT_EQ(t.kind, proto::TEXT_STATUS);
    EXPECT_EQ(t.text, "Startar Testbild ...");
    t = control_text(c);
    EXPECT_EQ(t.kind, proto::TEXT_STATUS);
    EXPECT_EQ(t.text, "");
    Msg m;
    mvtest::State st;
    ASSERT_TRUE(control(c, m));
    ASSERT_TRUE(mvtest::parse_state(m, st));
    EXPECT_EQ(st.mode, 1);
    EXPECT_EQ(st.pointer, 1);
    EXPECT_EQ(st.kind, proto::KIND_SCREEN);

    // The first picture is a full frame with id 1; the picture is the test
    // app's at its own size, so the pixels can be checked exactly.
    ASSERT_TRUE(c.wait_for(proto::SRV_FRAME, m));
    mvtest::FrameHeader fh;
    ASSERT_TRUE(mvtest::parse_frame(m, fh));
    EXPECT_EQ(fh.id, 1u);
    EXPECT_EQ(fh.width, 640);
    EXPECT_EQ(fh.height, 480);
    EXPECT_EQ(fh.full, 1);
    std::vector<uint16_t> px;
    ASSERT_TRUE(mvtest::decode_frame(m, px));
    EXPECT_EQ(px[0 * 640 + 639], (31 << 10) | 16);             // top band: red 254, blue 128
    EXPECT_EQ(px[200 * 640 + 639], (28 << 10) | (28 << 5) | 28); // light checkerboard square
    EXPECT_EQ(px[384 * 640 + 512], (31 << 5) | 31);              // the cursor disc
    c.send_ack(1);

    ASSERT_TRUE(c.wait_for(proto::SRV_AUDIO, m));
    EXPECT_FALSE(m.payload.empty());
    EXPECT_EQ(m.payload.size() % 4, 0u);             // whole stereo frames
    EXPECT_LE(m.payload.size(), 22050u / 5 * 4);     // at most 200 ms
    EXPECT_TRUE(host.wait_output("] testklient: startar Testbild (test)\n")) << host.output();
}

TEST_F(Loopback, LaunchFailuresAndMenu) {
    ProtoClient c;
    ASSERT_TRUE(connect(c));
    ASSERT_TRUE(c.handshake());

    // An id that is not configured: nothing at all, the ping's pong comes next.
    c.send_launch(99);
    c.send_ping(7);
    Msg m;
    ASSERT_TRUE(control(c, m));
    EXPECT_EQ(m.type, proto::SRV_PONG);

    // A configured app of an unregistered type.
    c.send_launch(2);
    mvtest::Text t = control_text(c);
    EXPECT_EQ(t.kind, proto::TEXT_ERROR);
    EXPECT_EQ(t.text, "Okänd apptyp: moonlight");

    // The test app refuses a width of 0.
    c.send_launch(3);
    EXPECT_EQ(control_text(c).text, "Startar Trasig ...");
    t = control_text(c);
    EXPECT_EQ(t.kind, proto::TEXT_ERROR);
    EXPECT_EQ(t.text.rfind("Trasig: ogiltig bildstorlek 0x768", 0), 0u) << t.text;
    EXPECT_TRUE(host.wait_output("] testklient: kunde inte starta Trasig: ogiltig bildstorlek")) << host.output();

    // Menu from a running app: state first, then the list.
    c.send_launch(1);
    for (int i = 0; i < 3; i++) ASSERT_TRUE(control(c, m));
    c.send_menu();
    mvtest::State st;
    ASSERT_TRUE(control(c, m));
    ASSERT_TRUE(mvtest::parse_state(m, st));
    EXPECT_EQ(st.mode, 0);
    EXPECT_EQ(st.pointer, 1);
    EXPECT_EQ(st.kind, 0);
    ASSERT_TRUE(control(c, m));
    std::vector<mvtest::AppEntry> apps;
    ASSERT_TRUE(mvtest::parse_app_list(m, apps));
    EXPECT_EQ(apps.size(), 2u);
}

TEST_F(Loopback, PingAnswersFirstFourBytesAndLimitsHold) {
    ProtoClient c;
    ASSERT_TRUE(connect(c));
    ASSERT_TRUE(c.handshake());
    c.send(proto::CL_PING, std::vector<uint8_t>{1, 2, 3});  // too short: ignored
    c.send(proto::CL_PING, std::vector<uint8_t>{9, 8, 7, 6, 5, 4});
    Msg m;
    ASSERT_TRUE(control(c, m));
    EXPECT_EQ(m.type, proto::SRV_PONG);
    EXPECT_EQ(m.payload, (std::vector<uint8_t>{9, 8, 7, 6}));

    c.send_hello();                              // a second hello is ignored
    c.send(0x3F, std::vector<uint8_t>(10, 0));   // so is a type outside the client's
    c.send_text(std::string(65536, 'x'));        // the largest payload is accepted
    c.send_ping(1);
    ASSERT_TRUE(control(c, m));
    EXPECT_EQ(m.type, proto::SRV_PONG);

    c.send(proto::CL_TEXT, std::vector<uint8_t>(65537, 'x'));
    EXPECT_TRUE(c.wait_closed());
    EXPECT_TRUE(host.wait_output("] Frånkopplad: testklient\n")) << host.output();
}

TEST_F(Loopback, NameWithControlBytesCannotForgeLogLines) {
    ProtoClient c;
    ASSERT_TRUE(connect(c));
    mvtest::Hello h;
    h.name = "ond\n[12:00:00] falsk\x7f";
    ASSERT_TRUE(c.handshake(h));
    EXPECT_TRUE(host.wait_output("] Ansluten: ond?[12:00:00] falsk? (127.0.0.1) ")) << host.output();
    EXPECT_EQ(host.count_output("\n[12:00:00] falsk"), 0);
}

TEST_F(Loopback, SilentClientLeavesNoLogLine) {
    {
        ProtoClient quiet;
        ASSERT_TRUE(connect(quiet));
    }
    ProtoClient c;
    ASSERT_TRUE(connect(c));
    mvtest::Hello h;
    h.name = "efter";
    ASSERT_TRUE(c.handshake(h));
    c.close();
    ASSERT_TRUE(host.wait_output("] Frånkopplad: efter\n")) << host.output();
    EXPECT_EQ(host.count_output("] Ansluten: "), 1) << host.output();
    EXPECT_EQ(host.count_output("] Frånkopplad: "), 1) << host.output();
}

class KeyedLoopback : public Loopback {
protected:
    void SetUp() override { ASSERT_TRUE(host.start(EXE, "[server]\nnyckel = hemlig\n" + INI)) << host.output(); }
};

TEST_F(KeyedLoopback, WrongKeyGetsConfigThenErrorThenClose) {
    ProtoClient c;
    ASSERT_TRUE(connect(c));
    mvtest::Hello h;
    h.key = "hemligt";
    c.send_hello(h);
    Msg m;
    mvtest::Config cfg;
    ASSERT_TRUE(c.read(m));
    EXPECT_TRUE(mvtest::parse_config(m, cfg));
    ASSERT_TRUE(c.read(m));
    mvtest::Text t;
    ASSERT_TRUE(mvtest::parse_text(m, t));
    EXPECT_EQ(t.kind, proto::TEXT_ERROR);
    EXPECT_EQ(t.text, "Fel nyckel. Ange rätt nyckel med F10.");
    EXPECT_FALSE(c.read(m, 5000));
    EXPECT_TRUE(c.closed());
    EXPECT_TRUE(host.wait_output("] testklient: fel nyckel\n")) << host.output();

    ProtoClient right;
    ASSERT_TRUE(connect(right));
    h.key = "hemlig";
    EXPECT_TRUE(right.handshake(h));
    right.close();
    EXPECT_TRUE(host.wait_output("] Frånkopplad: testklient\n")) << host.output();
    EXPECT_EQ(host.count_output("] Frånkopplad: "), 1);  // none for the rejected client
}

}  // namespace
