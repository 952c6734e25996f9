// One connected client: its hello, key check, app list, launch and menu,
// the routing of input into the running source, and the sending side of the
// wire protocol (every message to the client goes through send_message, a
// picture through send_frame).
//
// Threads: the client thread runs run_session; the stream thread and the
// running source's own threads send through send_message/send_text.
// Locks: source_mutex guards Session::source and every call into it;
// send_mutex (a leaf) is held for header and payload of each message. Never
// the two together: source_serial is atomic, so send_frame can read it
// under send_mutex alone.
#ifndef MV_HOST_SESSION_H
#define MV_HOST_SESSION_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/audio_buffer.h"
#include "host/hello_limit.h"
#include "host/source.h"
#include "host/util.h"

namespace mv {

struct Session {
    sock_t sock = INVALID_SOCK;
    std::string name;
    std::string peer;
    int32_t width = 640;   // granted stream size, multiples of 8; fixed after the hello
    int32_t height = 480;
    int32_t fps = 30;
    AudioBuffer audio;
    std::mutex send_mutex;
    std::atomic<bool> alive{true};
    std::atomic<uint32_t> sent_frame{0};
    std::atomic<uint32_t> acked_frame{0};
    std::unique_ptr<Source> source;
    // Counts installs and removals, changed under source_mutex: a new source
    // may be made at the address of the one just freed, so the stream thread
    // compares this too, and it drops a picture whose source was replaced or
    // removed while the picture was being encoded.
    std::atomic<uint64_t> source_serial{0};
    std::mutex source_mutex;
    int32_t kind = 0;
    // The session's start line while it is held back (its address is
    // folding the lines of sessions that launch nothing); logged when the
    // session launches an app, dropped into the fold's count otherwise.
    std::string held_start;
    std::vector<uint8_t> rx;  // receive buffer, reused from message to message
};

// A complete hello must arrive within this time of the accept; after it the
// session has no receive time-out.
constexpr int32_t HELLO_TIMEOUT_MS = 10000;

bool send_message(Session& s, uint8_t type, const void* payload, uint32_t len);

// What send_frame did with a picture.
enum class FrameSend { sent, stale, failed };

// Sends SRV_FRAME with frame id id (stored into sent_frame first) unless
// source_serial is no longer serial: then the picture belongs to a source
// that was replaced or removed and, since the session's state message for
// that change may already be on the wire, it is dropped. The test and the
// send share the send lock, so a state message sent after the change can
// never be overtaken by a picture of the old source.
FrameSend send_frame(Session& s, uint64_t serial, uint32_t id, const void* payload, uint32_t len);
void send_state(Session& s, uint8_t mode, uint8_t pointer_mode, uint8_t app_kind);
void send_text(Session& s, uint8_t kind, const std::string& text);
void send_app_list(Session& s);
void stop_source(Session& s);

// Acts on one client message received after the hello: ping, frame ack,
// launch, menu, or input routed to the running source. The receive loop's
// dispatch step, callable on its own by the unit tests.
void dispatch_message(Session& s, uint8_t type, const uint8_t* payload, uint32_t len);

// True when the server key is empty or the client's key equals it. Compares
// every byte whatever the first difference, so timing does not reveal it.
bool key_matches(const std::string& server_key, const std::string& client_key);

// Serves a whole session on an accepted socket; closes the socket on every
// path. When waiting is given, the connection is counted there under peer
// until its hello has been read (or has failed or timed out).
void run_session(sock_t sock, const char* peer, HelloLimit* waiting = nullptr);
// Body of the detached client thread: run_session, then one less live client.
void client_thread(sock_t sock, std::string peer, std::atomic<int32_t>* live_clients, HelloLimit* waiting);

// The host's orderly stop: from now on every session ends at once (a new one
// right after its accept); each running one has its connection shut down, so
// it leaves as when its client goes: its source is closed and its browser
// ended. Waits up to wait_ms for the last session to finish; the number of
// sessions still running then.
int32_t close_all_sessions(int32_t wait_ms);

}  // namespace mv

#endif
