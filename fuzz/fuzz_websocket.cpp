// Arbitrary bytes as the browser's side of the DevTools WebSocket: the frame
// reader takes message after message until it refuses or the bytes run out.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "host/web/websocket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t at = 0;
    auto read_exact = [&](void* buf, uint64_t len) {
        if (len > size - at) return false;
        std::memcpy(buf, data + at, static_cast<size_t>(len));
        at += static_cast<size_t>(len);
        return true;
    };
    size_t pongs = 0;
    auto send_pong = [&](const std::string& payload) {
        pongs += mv::ws_client_frame(10, payload).size();
    };
    std::string message;
    while (mv::ws_read_message(read_exact, send_pong, message)) {
        if (message.size() > mv::kWsMaxMessage) __builtin_trap();
    }
    return 0;
}
