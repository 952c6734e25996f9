// Hostile client bytes against the host's receive path: a whole session
// (run_session, stream thread included) on one end of a socket pair, the
// input written to the other end and then closed, everything the host sends
// drained and dropped. The test app is configured (small, so pictures are
// cheap), with an unregistered type and a refused size beside it, so launch,
// input routing and the failure texts are all reachable.
//
// Input: byte 0 bit 0 set puts a valid hello in front of the rest, so the
// fuzzer reaches the messages after the hello at once; clear, the rest is
// the whole byte stream, hello included.
#include <stdint.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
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

std::vector<uint8_t> valid_hello() {
    std::vector<uint8_t> msg(proto::HEADER_SIZE + proto::HELLO_SIZE, 0);
    proto::put_header(msg.data(), proto::HELLO_SIZE, proto::CL_HELLO);
    uint8_t* h = msg.data() + proto::HEADER_SIZE;
    std::memcpy(h, proto::HELLO_MAGIC, 4);
    h[proto::HELLO_OFF_VERSION] = 1;
    proto::put_u16(h + proto::HELLO_OFF_WIDTH, 160);
    proto::put_u16(h + proto::HELLO_OFF_HEIGHT, 120);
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
    };
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::vector<uint8_t> input;
    if (data[0] & 1) input = valid_hello();
    input.insert(input.end(), data + 1, data + size);

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    const mv::sock_t client = static_cast<mv::sock_t>(fds[0]);

    // The writer ends the input with a half-close, so the session always
    // reaches the end of its stream; a session that ends first makes the
    // writer's sends fail instead of blocking.
    std::thread writer([&] {
        mv::send_all(client, input.data(), input.size());
        shutdown(fds[0], SHUT_WR);
    });
    std::thread drain([&] {
        char buf[65536];
        while (mv::recv_some(client, buf, sizeof buf) > 0) {
        }
    });
    mv::run_session(static_cast<mv::sock_t>(fds[1]), "127.0.0.1");
    writer.join();
    drain.join();
    close(fds[0]);
    return 0;
}
