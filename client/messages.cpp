// The host's messages applied to the client's shared state: stream size and
// sound format, app list, pictures (inflated and decoded into the frame
// bitmap), sound, screen mode, texts and ping. Runs on the connection thread.
//
// The host is outside input: every length and size is checked before it is
// used, a picture size the client cannot show is refused before anything is
// made from it, and a failed allocation drops the picture.
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "client/client.h"
#include "client/tile_decoder.h"
#include "proto/protocol.h"

// The server name from SRV_CONFIG while the status line holds an error; it
// is shown once the host accepts the client (SRV_APPLIST).
static char held_server_name[40];

static int frame_size_ok(uint32_t width, uint32_t height) {
    return width >= (uint32_t)FRAME_MIN_SIDE && width <= (uint32_t)FRAME_MAX_SIDE &&
           height >= (uint32_t)FRAME_MIN_SIDE && height <= (uint32_t)FRAME_MAX_SIDE;
}

// The longest tile stream a picture of this size can have: every tile raw.
static uint32_t max_tile_stream(uint32_t width, uint32_t height) {
    uint32_t tiles = ((width + 7) >> 3) * ((height + 7) >> 3);
    return tiles * (uint32_t)proto::TILE_MAX_BYTES;
}

static void ensure_frame_dib(int32_t width, int32_t height) {
    if (width != atomic_get(&frame_width) || height != atomic_get(&frame_height) || frame_bitmap == 0)
        create_frame_dib(width, height);
}

static void on_config(const uint8_t* p, int32_t n) {
    if (n < proto::CONFIG_SIZE) return;
    uint32_t width = proto::get_u16(p + proto::CONFIG_OFF_WIDTH);
    uint32_t height = proto::get_u16(p + proto::CONFIG_OFF_HEIGHT);
    if (!frame_size_ok(width, height)) return;
    int32_t rate = (int32_t)proto::get_u32(p + proto::CONFIG_OFF_RATE);
    int32_t channels = p[proto::CONFIG_OFF_CHANNELS];
    // A full 32-byte name has no terminator; the conversion stops at len.
    if (status_error_hold)
        utf8_to_latin1(p + proto::CONFIG_OFF_NAME, proto::TEXT_FIELD, held_server_name, sizeof held_server_name);
    else
        utf8_to_latin1(p + proto::CONFIG_OFF_NAME, proto::TEXT_FIELD, status_text, sizeof status_text);
    ensure_frame_dib((int32_t)width, (int32_t)height);
    if (rate != atomic_get(&audio_rate) || channels != atomic_get(&audio_channels) || !audio_is_open())
        audio_open(rate, channels);
    atomic_set(&have_frame, 0);
}

static void on_applist(const uint8_t* p, int32_t n) {
    int32_t count = n >= 2 ? proto::get_u16(p) : 0;
    frame_lock_enter();
    int32_t stored = 0;
    int32_t off = 2;
    while (stored < count && stored < MAX_APPS && n - off >= 4 && n - off - 4 >= p[off + 3]) {
        AppEntry* e = &app_list[stored];
        int32_t name_len = p[off + 3];
        e->id = proto::get_u16(p + off);
        e->kind = p[off + 2];
        utf8_to_latin1(p + off + 4, name_len, e->name, sizeof e->name);
        stored++;
        off += 4 + name_len;
    }
    atomic_set(&app_count, stored);
    if (atomic_get(&selected_app) >= stored) atomic_set(&selected_app, 0);
    frame_lock_leave();
    if (status_error_hold) {
        // The host took the client after all: show its name again.
        status_error_hold = 0;
        memcpy(status_text, held_server_name, sizeof held_server_name);
    }
    post_app_message(WM_APP_STATE);
}

// Inflates and decodes one picture; the bitmap is left as it was when the
// picture is refused or does not inflate.
static void draw_frame(const uint8_t* p, int32_t n) {
    uint32_t width = proto::get_u16(p + proto::FRAME_OFF_WIDTH);
    uint32_t height = proto::get_u16(p + proto::FRAME_OFF_HEIGHT);
    uint32_t raw = proto::get_u32(p + proto::FRAME_OFF_RAWLEN);
    if (!frame_size_ok(width, height) || raw > max_tile_stream(width, height)) return;
    ensure_frame_dib((int32_t)width, (int32_t)height);
    if (inflate_buffer == 0 || raw > (uint32_t)inflate_capacity) {
        free(inflate_buffer);
        inflate_capacity = (int32_t)raw + 4096;
        inflate_buffer = (uint8_t*)malloc((size_t)inflate_capacity);
        if (inflate_buffer == 0) {
            inflate_capacity = 0;
            return;
        }
    }
    uLongf out_len = raw;
    int rc = uncompress(inflate_buffer, &out_len, p + proto::FRAME_HEADER_SIZE,
                        (uLong)(n - proto::FRAME_HEADER_SIZE));
    if (rc != Z_OK) return;
    frame_lock_enter();
    if (frame_pixels != 0) {
        int32_t w = atomic_get(&frame_width), h = atomic_get(&frame_height);
        decode_tiles(inflate_buffer, (int32_t)out_len, frame_pixels, w, h, w);
    }
    atomic_set(&have_frame, 1);
    frame_lock_leave();
}

static void on_frame(const uint8_t* p, int32_t n) {
    if (n < proto::FRAME_HEADER_SIZE) return;
    uint32_t id = proto::get_u32(p + proto::FRAME_OFF_ID);
    draw_frame(p, n);
    // Every frame is counted and acknowledged, drawn or not, so the host's
    // flow control never waits for one.
    atomic_add(&frame_count, 1u);
    post_app_message(WM_APP_FRAME);
    uint8_t ack[4];
    put_u32le(ack, id);
    send_msg(proto::CL_FRAME_ACK, ack, sizeof ack);
}

static void on_state(const uint8_t* p, int32_t n) {
    if (n >= proto::STATE_SIZE) {
        atomic_set(&screen_mode, (int32_t)p[0]);
        atomic_set(&pointer_absolute, (int32_t)p[1]);
        atomic_set(&running_kind, (int32_t)p[2]);
        if (p[0] == 0) atomic_set(&have_frame, 0);
    }
    post_app_message(WM_APP_STATE);
}

static void on_text(const uint8_t* p, int32_t n) {
    if (n < 1) return;
    int kind = p[0];
    const uint8_t* text = p + 1;
    int32_t len = n - 1;
    switch (kind) {
    case proto::TEXT_ADDRESS:
        utf8_to_latin1(text, len, web_address, sizeof web_address);
        break;
    case proto::TEXT_TITLE:
        utf8_to_latin1(text, len, title_text, sizeof title_text);
        if (title_text[0] != 0) {
            text_format(caption_text, sizeof caption_text, "Morvalix! - %s", title_text);
            post_app_message(WM_APP_CAPTION);
        }
        break;
    case proto::TEXT_PIN:
        utf8_to_latin1(text, len, pin_text, sizeof pin_text);
        break;
    default:
        // Status, error and unknown kinds all go to the status line.
        utf8_to_latin1(text, len, status_text, sizeof status_text);
        status_error_hold = 0;
        if (kind == proto::TEXT_ERROR) last_msg_error = 1;
        break;
    }
    post_app_message(WM_APP_STATE);
}

static void on_pong(const uint8_t* p, int32_t n) {
    if (n < 4) return;
    atomic_set(&ping_ms, tick_count() - proto::get_u32(p));
}

void handle_server_msg(uint8_t type, const uint8_t* payload, int32_t length) {
    last_msg_error = 0;
    switch (type) {
    case proto::SRV_CONFIG: on_config(payload, length); break;
    case proto::SRV_APPLIST: on_applist(payload, length); break;
    case proto::SRV_FRAME: on_frame(payload, length); break;
    case proto::SRV_AUDIO: audio_play(payload, length); break;
    case proto::SRV_STATE: on_state(payload, length); break;
    case proto::SRV_TEXT: on_text(payload, length); break;
    case proto::SRV_PONG: on_pong(payload, length); break;
    default: break;
    }
}
