// The client's connection thread with the real Winsock glue, under Wine:
// against a scripted host of our own (a small TCP server in this test) for
// the exact hello, acknowledgements and the reconnect pauses, and against
// the real Linux mvhost over the loopback address.
#include <gtest/gtest.h>
#include <zlib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "client/win/client_win.h"
#include "proto/protocol.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Zeroes the client's shared globals and empties its text buffers, so each test starts from a
// client with no connection, apps or frame, whatever the previous test left.
void reset_client_state() {
    net_socket = NET_NO_SOCKET;
    connected = quit_requested = reconnect_requested = 0;
    screen_mode = pointer_absolute = running_kind = 0;
    have_frame = 0;
    app_count = selected_app = 0;
    status_text[0] = pin_text[0] = 0;
    last_msg_error = status_error_hold = 0;
    frame_count = byte_count = 0;
}

class Environment : public ::testing::Environment {
public:
    // Runs once before all tests. Winsock must be started before any socket call, and the client's
    // locks must be set up before frame_lock_enter and the connection thread use them.
    void SetUp() override {
        WSADATA wsa;
        ASSERT_EQ(WSAStartup(0x0101, &wsa), 0);
        client_locks_init();
    }
};
::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new Environment);

// A listening socket on 127.0.0.1 and the connection it accepted.
class ScriptedHost {
public:
    // Port 0 lets the system pick a free port, which listen_on reads back with getsockname.
    explicit ScriptedHost(u_short port = 0) { listen_on(port); }
    ~ScriptedHost() {
        drop();
        if (listener_ != INVALID_SOCKET) closesocket(listener_);
    }
    u_short port() const { return port_; }
    bool listening() const { return listener_ != INVALID_SOCKET; }

    // SO_REUSEADDR lets a host bind a port that a probe has just closed. When bind or listen
    // fails, listener_ becomes INVALID_SOCKET, listening() turns false and port_ keeps its old
    // value.
    void listen_on(u_short port) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, (const char*)&one, sizeof one);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = inet_addr("127.0.0.1");
        sa.sin_port = htons(port);
        if (bind(listener_, (sockaddr*)&sa, sizeof sa) != 0 || listen(listener_, 4) != 0) {
            closesocket(listener_);
            listener_ = INVALID_SOCKET;
            return;
        }
        int len = sizeof sa;
        getsockname(listener_, (sockaddr*)&sa, &len);
        port_ = ntohs(sa.sin_port);
    }
    void stop_listening() {
        closesocket(listener_);
        listener_ = INVALID_SOCKET;
    }

    // Waits up to ms for the client to connect.
    bool accept_client(int ms) {
        // A readable listening socket means a connection is waiting, so accept does not block.
        if (!readable(listener_, ms)) return false;
        conn_ = accept(listener_, NULL, NULL);
        return conn_ != INVALID_SOCKET;
    }
    void drop() {
        if (conn_ != INVALID_SOCKET) closesocket(conn_);
        conn_ = INVALID_SOCKET;
    }
    // Reads until n bytes have come; ms bounds each wait for data, not the whole read. Returns
    // false on timeout, on error, or when recv returns 0 because the client closed.
    bool read_exact(uint8_t* p, int n, int ms = 5000) {
        int got = 0;
        while (got < n) {
            if (!readable(conn_, ms)) return false;
            int r = recv(conn_, (char*)p + got, n - got, 0);
            if (r <= 0) return false;
            got += r;
        }
        return true;
    }
    // One client message: type and payload; type 0 when none came.
    std::pair<uint8_t, Bytes> read_msg(int ms = 5000) {
        // The five-byte header holds the payload length, read with get_u32 from its first four
        // bytes, and the type in its fifth byte. An empty payload needs no second read.
        uint8_t h[5];
        if (!read_exact(h, 5, ms)) return {0, {}};
        Bytes p(proto::get_u32(h));
        if (!p.empty() && !read_exact(p.data(), (int)p.size(), ms)) return {0, {}};
        return {h[4], p};
    }
    // Builds the same five-byte header with put_header, then sends header and payload in one send
    // call and ignores its result.
    void send_msg_to_client(uint8_t type, const Bytes& payload) {
        Bytes m(5);
        proto::put_header(m.data(), (uint32_t)payload.size(), type);
        m.insert(m.end(), payload.begin(), payload.end());
        send(conn_, (const char*)m.data(), (int)m.size(), 0);
    }

private:
    // Winsock ignores select's first argument. The timeout splits ms into seconds and
    // microseconds, so 1500 gives {1, 500000}. Returns true only when the one socket in the set is
    // ready.
    static bool readable(SOCKET s, int ms) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval tv = {ms / 1000, (ms % 1000) * 1000};
        return select(0, &set, NULL, NULL, &tv) == 1;
    }
    SOCKET listener_ = INVALID_SOCKET;
    SOCKET conn_ = INVALID_SOCKET;
    u_short port_ = 0;
};

// Runs net_thread for one test and stops it the way the window thread does.
class NetThread : public ::testing::Test {
protected:
    void SetUp() override {
        // The first GDI call of a process can take many seconds in a fresh
        // Wine prefix (display driver and font set-up). Pay it here, before
        // any wait for the host's messages, as the real client pays it in
        // WinMain before its connection thread starts.
        HDC dc = GetDC(NULL);
        BITMAPINFO info;
        memset(&info, 0, sizeof info);
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = 8;
        info.bmiHeader.biHeight = -8;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 16;
        void* bits = NULL;
        HBITMAP warm = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, NULL, 0);
        if (warm) DeleteObject(warm);
        ReleaseDC(NULL, dc);
        // Clears state left by another test, then stores settings whose name and key the hello
        // test expects byte for byte.
        reset_client_state();
        ClientSettings s;
        settings_defaults(&s);
        strcpy(s.host, "127.0.0.1");
        strcpy(s.name, "WINE-TEST");
        strcpy(s.key, "nyckel1");
        s.sound = 0;
        settings_commit(&s);
    }
    // Sets quit_requested before closing the socket, so the flag is already set when the close
    // wakes the thread from a blocked socket call. The thread gets up to 5 s to end.
    void TearDown() override {
        if (thread_ != NULL) {
            atomic_set(&quit_requested, 1);
            net_close_socket();
            EXPECT_EQ(WaitForSingleObject(thread_, 5000), WAIT_OBJECT_0) << "the connection thread did not end";
            CloseHandle(thread_);
        }
        reset_client_state();
    }
    // Takes the settings committed in SetUp, changes only the port, and commits them again before
    // the connection thread starts, so the thread sees the test's port.
    void start(u_short port) {
        ClientSettings s;
        settings_snapshot(&s);
        s.port = port;
        settings_commit(&s);
        thread_ = CreateThread(NULL, 0, net_thread, NULL, 0, NULL);
        ASSERT_NE(thread_, (HANDLE)NULL);
    }
    // Polls cond for up to ms milliseconds.
    template <typename F> static bool wait_for(F cond, int ms) {
        // Unsigned subtraction of tick counts stays right across a wraparound of GetTickCount.
        // cond is checked every 5 ms.
        DWORD start = GetTickCount();
        while (!cond()) {
            if (GetTickCount() - start > (DWORD)ms) return false;
            Sleep(5);
        }
        return true;
    }
    HANDLE thread_ = NULL;
};

// Builds a 45-byte config payload with fixed values at fixed offsets, width and height as 16-bit
// fields at offsets 2 and 4, and name copied from offset 13 without a terminator, so it must fit
// in the 32 bytes left.
Bytes config_payload(int w, int h, const char* name) {
    Bytes p(45, 0);
    p[0] = 1;
    proto::put_u16(&p[2], (uint16_t)w);
    proto::put_u16(&p[4], (uint16_t)h);
    p[6] = 30;
    p[11] = 2;
    p[12] = 16;
    memcpy(&p[13], name, strlen(name));
    return p;
}

// Writes one byte of TILE_FILL per 8x8 tile, then the two bytes 0x1F, 0x00 per tile; 320x240 gives
// 40*30 = 1200 tiles and 3600 raw bytes. The raw size goes at offset 9, and the compressed bytes
// follow the 17-byte header. When inflates is false, five fixed bytes replace the compressed data.
Bytes frame_payload(uint32_t id, int w, int h, bool inflates) {
    int tiles = (w / 8) * (h / 8);
    Bytes raw((size_t)tiles, proto::TILE_FILL);
    for (int i = 0; i < tiles; i++) raw.insert(raw.end(), {0x1F, 0x00});
    uLongf zn = compressBound(raw.size());
    Bytes z(zn);
    compress2(z.data(), &zn, raw.data(), raw.size(), 1);
    z.resize(zn);
    if (!inflates) z.assign({0x78, 0x01, 0xFF, 0xFF, 0xFF});
    Bytes p(17, 0);
    proto::put_u32(&p[0], id);
    proto::put_u16(&p[4], (uint16_t)w);
    proto::put_u16(&p[6], (uint16_t)h);
    proto::put_u32(&p[9], (uint32_t)raw.size());
    p.insert(p.end(), z.begin(), z.end());
    return p;
}

TEST_F(NetThread, SendsTheExactHelloAndAcknowledgesEveryFrame) {
    ScriptedHost host;
    ASSERT_TRUE(host.listening());
    start(host.port());
    ASSERT_TRUE(host.accept_client(5000));
    auto hello = host.read_msg();
    ASSERT_EQ(hello.first, proto::CL_HELLO);
    // The hello's fixed 16-byte head is followed by the name and key from SetUp, each zero-padded
    // to 32 bytes.
    Bytes want = {'U', 'B', '1', '5', 1, 0, 0x80, 0x02, 0xE0, 0x01, 30, 0, 0, 0, 0, 2};
    Bytes name(32, 0), key(32, 0);
    memcpy(name.data(), "WINE-TEST", 9);
    memcpy(key.data(), "nyckel1", 7);
    want.insert(want.end(), name.begin(), name.end());
    want.insert(want.end(), key.begin(), key.end());
    EXPECT_EQ(hello.second, want);

    host.send_msg_to_client(proto::SRV_CONFIG, config_payload(320, 240, "Skriptad"));
    host.send_msg_to_client(proto::SRV_APPLIST, Bytes{1, 0, 7, 0, 1, 4, 'T', 'e', 's', 't'});
    host.send_msg_to_client(proto::SRV_STATE, Bytes{1, 1, 1});
    host.send_msg_to_client(proto::SRV_FRAME, frame_payload(1, 320, 240, true));
    // Frame 2 carries the fixed bytes in place of compressed tiles. The loop below still expects
    // its acknowledgement in order, and frame_count counts all three frames.
    host.send_msg_to_client(proto::SRV_FRAME, frame_payload(2, 320, 240, false));
    host.send_msg_to_client(proto::SRV_FRAME, frame_payload(3, 320, 240, true));
    for (uint32_t id = 1; id <= 3; id++) {
        auto ack = host.read_msg();
        ASSERT_EQ(ack.first, proto::CL_FRAME_ACK) << id;
        ASSERT_EQ(ack.second.size(), 4u);
        EXPECT_EQ(proto::get_u32(ack.second.data()), id);
    }
    // The status line shows the name from the config message.
    EXPECT_STREQ(status_text, "Skriptad");
    EXPECT_EQ(app_count, 1);
    EXPECT_EQ(app_list[0].id, 7);
    EXPECT_EQ(screen_mode, 1);
    EXPECT_EQ(have_frame, 1);
    EXPECT_EQ(frame_width, 320);
    EXPECT_EQ(frame_height, 240);
    EXPECT_EQ(frame_count, 3u);
    frame_lock_enter();
    ASSERT_NE(frame_pixels, nullptr);
    // The first pixel is the 16-bit value of the tile bytes 0x1F, 0x00.
    EXPECT_EQ(frame_pixels[0], 0x001F);
    frame_lock_leave();
}

TEST_F(NetThread, ReconnectsAboutOneSecondAfterADroppedConnection) {
    ScriptedHost host;
    start(host.port());
    ASSERT_TRUE(host.accept_client(5000));
    ASSERT_EQ(host.read_msg().first, proto::CL_HELLO);
    host.send_msg_to_client(proto::SRV_APPLIST, Bytes{1, 0, 7, 0, 1, 1, 'a'});
    ASSERT_TRUE(wait_for([] { return app_count == 1; }, 5000));
    // Dropping the connection ends the client's read. The timer starts here so the pause until the
    // next connect can be measured.
    host.drop();
    DWORD dropped = GetTickCount();
    // Waits for the start of the dropped-connection text, comparing its first 17 bytes. After it
    // the app list must be empty and connected cleared.
    ASSERT_TRUE(wait_for([] { return strncmp(status_text, "Anslutningen br\xF6ts", 17) == 0; }, 5000));
    EXPECT_EQ(app_count, 0);
    EXPECT_EQ(connected, 0);
    ASSERT_TRUE(host.accept_client(5000));
    // The expected pause of about one second gets slack on both sides for a slow Wine run: 800 to
    // 3000 ms.
    DWORD pause = GetTickCount() - dropped;
    EXPECT_GE(pause, 800u);
    EXPECT_LE(pause, 3000u);
    EXPECT_EQ(host.read_msg().first, proto::CL_HELLO);
}

TEST_F(NetThread, RetriesAboutTwoSecondsAfterARefusedConnect) {
    u_short port;
    {
        ScriptedHost probe;  // a port that is free once the probe closes
        port = probe.port();
    }
    // Nothing listens on the port now, so the first connect is refused and the status text names
    // host and port.
    start(port);
    char want[128];
    text_format(want, sizeof want, "Kunde inte ansluta till 127.0.0.1:%d. F\xF6rs\xF6ker igen", (int32_t)port);
    ASSERT_TRUE(wait_for([&] { return strncmp(status_text, want, strlen(want)) == 0; }, 5000)) << status_text;
    DWORD refused = GetTickCount();
    // A new host binds the same port once the refusal is shown. The next attempt is expected 1500
    // to 4000 ms later, and accept may wait up to 6 s.
    ScriptedHost host(port);
    ASSERT_TRUE(host.listening());
    ASSERT_TRUE(host.accept_client(6000));
    DWORD pause = GetTickCount() - refused;
    EXPECT_GE(pause, 1500u);
    EXPECT_LE(pause, 4000u);
    EXPECT_EQ(host.read_msg().first, proto::CL_HELLO);
}

TEST_F(NetThread, WrongKeyTextStaysWhileReconnecting) {
    ScriptedHost host;
    start(host.port());
    // Sent as the text of a TEXT_ERROR message in each round. The expected status text below
    // differs in bytes from this, being the form the client keeps.
    const char error[] = "Fel nyckel. Ange r\xC3\xA4tt nyckel med F10.";
    for (int round = 0; round < 2; round++) {
        ASSERT_TRUE(host.accept_client(5000)) << round;
        ASSERT_EQ(host.read_msg().first, proto::CL_HELLO);
        host.send_msg_to_client(proto::SRV_CONFIG, config_payload(640, 480, "Servern"));
        Bytes text = {proto::TEXT_ERROR};
        text.insert(text.end(), error, error + strlen(error));
        host.send_msg_to_client(proto::SRV_TEXT, text);
        // The pauses let the client take in the text before the drop and start reconnecting after
        // it. The error text must still be shown then, in both rounds.
        Sleep(200);
        host.drop();
        Sleep(300);
        EXPECT_STREQ(status_text, "Fel nyckel. Ange r\xE4tt nyckel med F10.") << round;
    }
}

// The Linux mvhost, started through Wine's support for Unix programs.
std::string native_mvhost() {
    // MV_NATIVE_MVHOST wins when it is set and not empty. Otherwise the build path under
    // MV_SOURCE_DIR is used, or under the current folder.
    const char* p = getenv("MV_NATIVE_MVHOST");
    if (p != NULL && *p) return p;
    const char* src = getenv("MV_SOURCE_DIR");
    return std::string(src ? src : ".") + "/build/native/host/mvhost";
}

bool unix_file_exists(const std::string& unix_path) {
    // Wine's Z: drive shows the Unix root, so "/bin/sh" becomes "Z:\bin\sh".
    std::string dos = "Z:" + unix_path;
    for (char& c : dos) c = c == '/' ? '\\' : c;
    return GetFileAttributesA(dos.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// CreateProcessA may write into its command line, so it gets a copy. Both handles are closed at
// once, so the process runs on and is not waited for. Returns false only when the start fails.
bool run_unix(const std::string& command_line) {
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    std::string cmd = command_line;
    if (!CreateProcessA(NULL, &cmd[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

TEST_F(NetThread, TalksToTheRealHost) {
    std::string mvhost = native_mvhost();
    if (!unix_file_exists(mvhost) || !unix_file_exists("/bin/sh"))
        GTEST_SKIP() << "no native mvhost at " << mvhost << " (set MV_NATIVE_MVHOST)";
    u_short port;
    {
        // The probe only finds a free port; it is closed before the host binds that port.
        ScriptedHost probe;
        port = probe.port();
    }
    // Wine hands the Unix environment on: the run's temporary folder, if set.
    const char* tmp = getenv("TMPDIR");
    // The pid of this process keeps file names apart between runs at the same time. A TMPDIR that
    // does not start with '/' is ignored.
    const std::string dir = std::string(tmp != NULL && tmp[0] == '/' ? tmp : "/tmp") + "/mv-wine-net-" +
                            std::to_string((unsigned long)GetCurrentProcessId());
    const std::string ini = dir + ".ini", pid = dir + ".pid";
    // Ends the host and removes its files however the test ends.
    struct EndHost {
        std::string pid, ini;
        ~EndHost() {
            // Runs when the function returns, including after a failed ASSERT, so the host is
            // ended and both files are removed.
            run_unix("Z:\\bin\\sh -c \"kill $(cat " + pid + ") 2>/dev/null; rm -f " + pid + " " + ini + "\"");
        }
    } end_host{pid, ini};
    std::string dos_ini = "Z:" + ini;
    for (char& c : dos_ini) c = c == '/' ? '\\' : c;
    // The ini is written through its Z: path so the Unix host can read it at its Unix path.
    FILE* f = fopen(dos_ini.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fprintf(f, "[server]\nnamn = Wine-v\xC3\xA4rd\n[app1]\nnamn = Testbild\ntyp = test\n");
    fclose(f);
    // The host runs at most a minute even if this test dies; its pid file lets
    // the test end it.
    char cmd[1024];
    // exec replaces the shell with timeout, so the pid that echo $$ wrote is that of timeout,
    // which EndHost then kills.
    snprintf(cmd, sizeof cmd, "Z:\\bin\\sh -c \"echo $$ > %s; exec timeout 60 %s -c %s -p %u\"", pid.c_str(),
             mvhost.c_str(), ini.c_str(), (unsigned)port);
    ASSERT_TRUE(run_unix(cmd));

    // The 15 s wait leaves time for the host to start under Wine; until it listens, the client's
    // connects are refused and it retries.
    start(port);
    EXPECT_TRUE(wait_for([] { return app_count >= 1; }, 15000)) << status_text;
    EXPECT_STREQ(status_text, "Wine-v\xE4rd");
    EXPECT_STREQ(app_list[0].name, "Testbild");
    EXPECT_EQ(app_list[0].kind, proto::KIND_SCREEN);
    uint8_t launch[2];
    // Launches the first app by the id the host sent, in a two-byte field.
    proto::put_u16(launch, app_list[0].id);
    send_msg(proto::CL_LAUNCH, launch, 2);
    EXPECT_TRUE(wait_for([] { return screen_mode == 1 && have_frame == 1 && frame_count >= 3; }, 15000))
        << "mode " << screen_mode << " frames " << frame_count;
    EXPECT_EQ(frame_width, 640);
    EXPECT_EQ(frame_height, 480);
    // The menu message must end screen mode and drop the frame.
    send_msg(proto::CL_MENU, NULL, 0);
    EXPECT_TRUE(wait_for([] { return screen_mode == 0 && have_frame == 0; }, 5000));
}

}  // namespace
