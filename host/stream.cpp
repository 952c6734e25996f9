// The stream thread: one per session that passed its key check.
#include "host/stream.h"

#include <string>
#include <vector>

#include "host/config.h"
#include "host/scaler.h"
#include "host/session.h"
#include "host/tile_encoder.h"
#include "host/util.h"
#include "proto/protocol.h"

namespace mv {

namespace {

int bytes_per_pixel(int32_t format) {
    switch (format) {
    case PIXEL_BGRX:
    case PIXEL_RGBX: return 4;
    case PIXEL_RGB:
    case PIXEL_BGR: return 3;
    default: return 0;
    }
}

}  // namespace

bool frame_is_usable(const CapturedFrame& f) {
    const int bpp = bytes_per_pixel(f.format);
    if (bpp == 0 || f.width <= 0 || f.height <= 0) return false;
    const uint64_t row = static_cast<uint64_t>(f.width) * bpp;
    if (f.stride < 0 || static_cast<uint64_t>(f.stride) < row) return false;
    const uint64_t need = static_cast<uint64_t>(f.height - 1) * f.stride + row;
    return f.bytes().size() >= need;
}

void stream_loop(Session& s) {
    const int32_t W = s.width;
    const int32_t H = s.height;
    const std::string name = log_safe(s.name);
    TileEncoder* encoder = encoder_new(W, H);
    Scaler* scaler = scaler_new();
    if (!encoder || !scaler) {
        // Out of memory: end the session rather than stream nothing for ever.
        log_msg("%s: minnet räcker inte för bildströmmen", name.c_str());
        s.alive.exchange(false);
        encoder_free(encoder);
        scaler_free(scaler);
        return;
    }
    encoder_set_quality(encoder, server_config.quality, server_config.budget);
    std::vector<uint16_t> picture(static_cast<size_t>(W) * H, 0);
    CapturedFrame frame;
    std::vector<uint8_t> sound;

    const uint64_t start = now_ms();
    uint64_t next_due = start;
    uint64_t last_audio = start;
    uint64_t stats_start = start;
    uint64_t last_sent = 0;
    uint32_t frame_no = 0;
    uint64_t last_seq = 0;
    // The source of the last tick, compared by identity: its address and the
    // session's install count, since a new source can reuse a freed address.
    const Source* previous = nullptr;
    uint64_t previous_serial = 0;
    int32_t frames = 0;
    int64_t bytes = 0;

    while (s.alive.load()) {
        const uint64_t now = now_ms();

        // Sound goes out at intervals of at least 30 ms, whatever the pictures do.
        if (now - last_audio >= 30) {
            const uint64_t max_frames = static_cast<uint64_t>(s.audio.rate / 5);
            if (audio_take(s.audio, sound, max_frames) > 0)
                send_message(s, proto::SRV_AUDIO, sound.data(), static_cast<uint32_t>(sound.size()));
            last_audio = now;
        }

        if (now < next_due) {
            const uint64_t wait = next_due - now;
            sleep_ms(static_cast<int32_t>(wait < 10 ? wait : 10));
            continue;
        }
        const uint64_t step = static_cast<uint64_t>(1000 / s.fps);
        next_due += step;
        if (next_due < now) next_due = now + step;  // no burst to catch up

        bool got = false;
        uint64_t serial = 0;  // of the source the picture comes from
        frame.shared_pixels.reset();  // let go of the last shared picture
        {
            std::lock_guard<std::mutex> lock(s.source_mutex);
            Source* src = s.source.get();
            if (!src) {
                previous = nullptr;
                continue;
            }
            if (src != previous || s.source_serial.load() != previous_serial) {
                encoder_force_full(encoder);
                last_seq = 0;
            }
            previous = src;
            previous_serial = serial = s.source_serial.load();
            if (!src->is_alive()) continue;
            const uint32_t unacked = s.sent_frame.load() - s.acked_frame.load();
            if (unacked > 1 && now - last_sent <= 999) continue;
            got = src->get_frame(frame, last_seq);
        }

        if (got) {
            last_seq = frame.seq;
            // A picture the scaler cannot read (no pixels, a short buffer, an
            // unknown format) counts as no new picture; the last one stays.
            got = frame_is_usable(frame);
            if (got)
                scale_to_rgb555(scaler, frame.bytes().data(), frame.width, frame.height, frame.stride,
                                frame.format, picture.data(), W, H);
        }
        if (!got && (last_seq == 0 || now - last_sent < 250)) continue;
        // Without a new picture the unchanged buffer is encoded again from
        // 250 ms on, so tiles sent lossy get their lossless refresh.

        const uint8_t* packet = nullptr;
        const int32_t n = encode_frame(encoder, picture.data(), frame_no + 1, &packet);
        if (n > 0) {
            const FrameSend sent = send_frame(s, serial, frame_no + 1, packet + proto::HEADER_SIZE,
                                              static_cast<uint32_t>(n - proto::HEADER_SIZE));
            if (sent == FrameSend::stale) {
                // A picture of a source that is gone: dropped, its id unused.
                // The next source starts from a full frame anyway.
                encoder_force_full(encoder);
                continue;
            }
            bytes += n;
            frames += 1;
            last_sent = now;
            frame_no += 1;
        }

        if (now - stats_start > 9999) {
            log_msg("%s: %d bilder/10 s, %ld kB/s", name.c_str(), frames, static_cast<long>(bytes / 10240));
            frames = 0;
            bytes = 0;
            stats_start = now;
        }
    }

    encoder_free(encoder);
    scaler_free(scaler);
}

}  // namespace mv
