// Hostile host messages against the client's message handler (with fakes of
// its platform hooks): the receive loop's framing, every message type, and
// pictures that inflate into arbitrary tile streams.
//
// Input: byte 0 picks the mode; the rest is either
//   mode 0: the raw byte stream from the host (headers and payloads), or
//   mode 1: records of type (1 byte), length (2 bytes) and payload, each
//           handed to handle_server_msg in a buffer of exactly that size;
//           an SRV_FRAME's bytes after its 17-byte header are compressed by
//           the harness first, so they reach the tile decoder.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <vector>

#include "client/client.h"
#include "proto/protocol.h"
#include "tests/fakes/client_fakes.h"

static void check_invariants() {
    if (app_count < 0 || app_count > MAX_APPS) abort();
    if (strnlen(status_text, sizeof status_text) == sizeof status_text) abort();
    if (strnlen(web_address, sizeof web_address) == sizeof web_address) abort();
    if (strnlen(title_text, sizeof title_text) == sizeof title_text) abort();
    if (strnlen(pin_text, sizeof pin_text) == sizeof pin_text) abort();
    if (strnlen(caption_text, sizeof caption_text) == sizeof caption_text) abort();
    for (int i = 0; i < app_count; i++)
        if (strnlen(app_list[i].name, sizeof app_list[i].name) == sizeof app_list[i].name) abort();
    if (fake.frame_lock_depth != 0 || fake.send_lock_depth != 0) abort();
    if (frame_pixels != 0 && fake.pixels.size() != (size_t)frame_width * (size_t)frame_height) abort();
}

static void handle_exact(uint8_t type, const uint8_t* data, size_t n) {
    uint8_t* copy = (uint8_t*)malloc(n ? n : 1);
    memcpy(copy, data, n);
    handle_server_msg(type, copy, (int32_t)n);
    free(copy);
}

static void handle_frame_compressed(const uint8_t* data, size_t n) {
    if (n < (size_t)proto::FRAME_HEADER_SIZE) {
        handle_exact(proto::SRV_FRAME, data, n);
        return;
    }
    size_t raw_len = n - proto::FRAME_HEADER_SIZE;
    uLongf z_len = compressBound(raw_len);
    std::vector<uint8_t> msg(proto::FRAME_HEADER_SIZE + z_len);
    memcpy(msg.data(), data, proto::FRAME_HEADER_SIZE);
    if (compress2(msg.data() + proto::FRAME_HEADER_SIZE, &z_len, data + proto::FRAME_HEADER_SIZE, raw_len, 1) != Z_OK)
        return;
    // Mostly the true raw length; the header's own value when its low bit says so.
    if (!(data[proto::FRAME_OFF_FULL] & 1)) proto::put_u32(msg.data() + proto::FRAME_OFF_RAWLEN, (uint32_t)raw_len);
    handle_exact(proto::SRV_FRAME, msg.data(), proto::FRAME_HEADER_SIZE + z_len);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    fake_reset();
    connected = 1;
    if ((data[0] & 1) == 0) {
        fake.incoming.assign(data + 1, data + size);
        net_receive_loop();
    } else {
        size_t i = 1;
        while (size - i >= 3) {
            uint8_t type = data[i];
            size_t n = proto::get_u16(data + i + 1);
            i += 3;
            if (n > size - i) n = size - i;
            if (type == proto::SRV_FRAME)
                handle_frame_compressed(data + i, n);
            else
                handle_exact(type, data + i, n);
            check_invariants();
            i += n;
        }
    }
    check_invariants();
    return 0;
}
