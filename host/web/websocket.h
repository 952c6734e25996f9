// The small WebSocket client that carries the DevTools connection to the
// headless browser on 127.0.0.1, and the text of one DevTools command.
//
// One connection per web source. ws_connect runs once before the event
// thread starts; ws_receive is called by the event thread alone; commands and
// pongs are written from any thread, each whole frame under send_mutex.
// A ws_receive blocked on the socket is woken by sock_shutdown from another
// thread (it then returns false); the socket is closed only after that thread
// has been joined.
#ifndef MV_HOST_WEB_WEBSOCKET_H
#define MV_HOST_WEB_WEBSOCKET_H

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "host/util.h"

namespace mv {

// The cap on one message: on one frame's announced length and on the sum of
// the fragments of one message. A message of exactly this size is accepted.
constexpr uint64_t kWsMaxMessage = 64ull * 1024 * 1024;

// The fixed masking key of every frame the host sends.
constexpr char kWsMaskKey[4] = {'U', 'B', '1', '5'};

// Connects to 127.0.0.1:port, stores the socket in *sock (INVALID_SOCK on
// failure), performs the opening handshake for path; true when the reply's
// status line says 101. On false after a successful connect the socket stays
// open in *sock for the caller to close.
bool ws_connect(sock_t* sock, int32_t port, const std::string& path);

// Reads frames until one whole data message is in out; answers pings with
// pongs (under send_mutex); false when closed, broken, malformed or over the
// size cap.
bool ws_receive(sock_t* sock, std::string& out, std::mutex& send_mutex);

// Writes one masked text frame (key "UB15") under send_mutex; false when the
// write failed.
bool ws_send_text(sock_t sock, std::mutex& send_mutex, const std::string& text);

// The whole client frame for one payload: FIN set, the given opcode, the
// shortest length form, the masking key and the masked payload.
std::string ws_client_frame(uint8_t opcode, const std::string& payload);

// The frame reader behind ws_receive, over any byte source: read_exact
// fills exactly the asked bytes or fails; send_pong writes the pong frame for
// a ping's payload (its result is not needed). Same results as ws_receive.
bool ws_read_message(const std::function<bool(void*, uint64_t)>& read_exact,
                     const std::function<void(const std::string&)>& send_pong, std::string& out);

// The compact command text {"id":..,"method":..,"params":..}, members
// sorted, invalid UTF-8 replaced (never throws).
std::string devtools_command_text(int32_t id, const std::string& method, const nlohmann::json& params);

}  // namespace mv

#endif
