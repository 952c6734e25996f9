// Hostile client bytes against the host's receive path: a whole session
// (run_session, stream thread included) on one end of a socket pair, the
// input written to the other end, everything the host sends drained. The
// test app is configured in sizes that make the scaler shrink, stretch and
// letterbox (small, so pictures are cheap), with an unregistered type and a
// refused size beside them, so launch, input routing and the failure texts
// are all reachable.
//
// Input: byte 0 bit 0 set puts a valid hello in front of the rest, so the
// fuzzer reaches the messages after the hello at once; clear, the rest is
// the whole byte stream, hello included. Bits 1 and 2 pick the stream size
// of that hello; bit 3 asks for a second picture (a delta after the input).
//
// So that the picture path (scaler, tile encoder) is reached, the input is
// followed by a ping; once its pong shows that the session has acted on
// everything, and an app is running, the connection stays open until the
// stream thread has sent its pictures (or a short time has passed).
#include <stdint.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "host/config.h"
#include "host/registrars.h"
#include "host/session.h"
#include "host/util.h"
#include "proto/protocol.h"

namespace {

mv::AppCfg make_app(int32_t id, const char* name, const char* type, const char* w, const char* h) {
    mv::AppCfg app;
    app.id = id;
    app.name = name;
    app.type = type;
    app.keys["namn"] = name;
    app.keys["typ"] = type;
    if (w) app.keys["bredd"] = w;
    if (h) app.keys["hojd"] = h;
    return app;
}

constexpr uint32_t LAST_PING = 0x5A5A5A5A;

const uint16_t SIZES[4][2] = {{160, 120}, {200, 150}, {328, 96}, {176, 400}};

// What the drain has seen of the host's messages.
struct Seen {
    std::atomic<bool> pong{false};
    std::atomic<bool> running{false};  // the last state was an app's
    std::atomic<int> frames{0};
};

// Splits the host's byte stream into messages and notes the ones that
// decide how long the input side waits.
class Reader {
public:
    explicit Reader(Seen& seen) : seen_(seen) {}
    void add(const char* data, size_t n) {
        buf_.insert(buf_.end(), data, data + n);
        size_t at = 0;
        while (buf_.size() - at >= static_cast<size_t>(proto::HEADER_SIZE)) {
            const uint32_t len = proto::get_u32(buf_.data() + at);
            if (buf_.size() - at - proto::HEADER_SIZE < len) break;
            const uint8_t type = buf_[at + 4];
            const uint8_t* p = buf_.data() + at + proto::HEADER_SIZE;
            if (type == proto::SRV_PONG && len >= 4 && proto::get_u32(p) == LAST_PING) seen_.pong = true;
            if (type == proto::SRV_STATE && len >= 1) {
                seen_.running = p[0] == 1;
                seen_.frames = 0;
            }
            if (type == proto::SRV_FRAME) seen_.frames++;
            at += proto::HEADER_SIZE + len;
        }
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(at));
    }

private:
    Seen& seen_;
    std::vector<uint8_t> buf_;
};

void wait_until(const std::atomic<bool>& ended, int ms, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!ended.load() && !done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

std::vector<uint8_t> valid_hello(uint8_t size_pick) {
    std::vector<uint8_t> msg(proto::HEADER_SIZE + proto::HELLO_SIZE, 0);
    proto::put_header(msg.data(), proto::HELLO_SIZE, proto::CL_HELLO);
    uint8_t* h = msg.data() + proto::HEADER_SIZE;
    std::memcpy(h, proto::HELLO_MAGIC, 4);
    h[proto::HELLO_OFF_VERSION] = 1;
    proto::put_u16(h + proto::HELLO_OFF_WIDTH, SIZES[size_pick & 3][0]);
    proto::put_u16(h + proto::HELLO_OFF_HEIGHT, SIZES[size_pick & 3][1]);
    h[proto::HELLO_OFF_FPS] = 60;
    proto::put_u32(h + proto::HELLO_OFF_RATE, 22050);
    h[proto::HELLO_OFF_CHANNELS] = 2;
    std::memcpy(h + proto::HELLO_OFF_NAME, "fuzz", 4);
    return msg;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The session logs every connection; keep the fuzzer's own output readable.
    if (!freopen("/dev/null", "w", stdout)) return 0;
    mv::register_test();
    std::lock_guard<std::mutex> lock(mv::server_config.apps_mutex);
    mv::server_config.apps = {
        make_app(1, "Testbild", "test", "64", "48"),
        make_app(2, "Månsken", "moonlight", nullptr, nullptr),
        make_app(3, "Trasig", "test", "0", "48"),
        make_app(4, "Smal", "test", "37", "91"),
        make_app(5, "Bred", "test", "300", "20"),
    };
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::vector<uint8_t> input;
    if (data[0] & 1) input = valid_hello(static_cast<uint8_t>(data[0] >> 1));
    input.insert(input.end(), data + 1, data + size);
    const int pictures = (data[0] & 8) ? 2 : 1;
    uint8_t ping[proto::HEADER_SIZE + 4];
    proto::put_header(ping, 4, proto::CL_PING);
    proto::put_u32(ping + proto::HEADER_SIZE, LAST_PING);
    input.insert(input.end(), ping, ping + sizeof ping);

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    const mv::sock_t client = static_cast<mv::sock_t>(fds[0]);
    Seen seen;
    std::atomic<bool> ended{false};

    // The writer ends the input with a half-close, so the session always
    // reaches the end of its stream; a session that ends first makes the
    // writer's sends fail instead of blocking. Before the close it gives a
    // running app the time for its pictures; the pong is missing when the
    // input ended inside a message, hence the short limit.
    std::thread writer([&] {
        mv::send_all(client, input.data(), input.size());
        wait_until(ended, 20, [&] { return seen.pong.load(); });
        if (seen.pong.load()) {
            uint8_t ack[proto::HEADER_SIZE + 4];
            proto::put_header(ack, 4, proto::CL_FRAME_ACK);
            for (int i = 0; i < pictures && seen.running.load(); i++) {
                wait_until(ended, 200, [&] { return seen.frames.load() > i; });
                proto::put_u32(ack + proto::HEADER_SIZE, static_cast<uint32_t>(seen.frames.load()));
                mv::send_all(client, ack, sizeof ack);
            }
        }
        shutdown(fds[0], SHUT_WR);
    });
    std::thread drain([&] {
        Reader reader(seen);
        char buf[65536];
        int32_t n;
        while ((n = mv::recv_some(client, buf, sizeof buf)) > 0) reader.add(buf, static_cast<size_t>(n));
        ended = true;
    });
    mv::run_session(static_cast<mv::sock_t>(fds[1]), "127.0.0.1");
    writer.join();
    drain.join();
    close(fds[0]);
    return 0;
}
