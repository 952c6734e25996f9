// Fakes of the client's platform hooks for native tests and the fuzzer:
// locks that count, posted messages and sent bytes that are recorded, a
// scripted receive stream, a frame bitmap in memory and a sound device that
// only remembers what it was asked. fake_reset() also puts every shared
// global of the client back to its value at start.
#ifndef MV_TESTS_FAKES_CLIENT_FAKES_H
#define MV_TESTS_FAKES_CLIENT_FAKES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "client/client.h"

struct FakeClient {
    // Locks: current depth and how often each was entered.
    int frame_lock_depth = 0, send_lock_depth = 0, settings_lock_depth = 0;
    int frame_lock_entries = 0, send_lock_entries = 0, settings_lock_entries = 0;

    std::vector<uint32_t> posted;      // every post_app_message, in order
    uint32_t tick = 0;                 // what tick_count returns

    // net_send: every byte sent, in order; sends fail once this many bytes
    // went out (-1: never); at most this many bytes per call (0: all).
    std::vector<uint8_t> sent;
    long send_fail_after = -1;
    int32_t send_max_chunk = 0;
    int send_calls = 0;

    // recv_all reads from here; it fails once the bytes run out.
    std::vector<uint8_t> incoming;
    size_t incoming_pos = 0;

    int socket_closes = 0;             // net_close_socket calls that closed something

    // create_frame_dib: every (width, height) asked for; fail_dib makes the
    // bitmap section fail (frame_pixels null, bitmap handle still set).
    std::vector<std::pair<int32_t, int32_t>> dib_calls;
    bool fail_dib = false;
    std::vector<uint16_t> pixels;
    int display_mode_calls = 0;

    // Sound: opens asked for, bytes played, whether a device is open;
    // fail_audio makes every open fail.
    std::vector<std::pair<int32_t, int32_t>> audio_opens;
    std::vector<std::vector<uint8_t>> audio_packets;
    bool audio_device = false;
    bool fail_audio = false;
    int audio_closes = 0;
};

extern FakeClient fake;

// Back to the state at program start: every client global and the fake.
void fake_reset();
// Appends one host message (header and payload) to the receive script.
void fake_queue_msg(uint8_t type, const std::vector<uint8_t>& payload);
// Splits fake.sent into messages: (type, payload) pairs.
std::vector<std::pair<uint8_t, std::vector<uint8_t>>> fake_sent_messages();
// How many times msg was posted.
int fake_posted(uint32_t msg);

#endif
