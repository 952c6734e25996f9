// The test source: draws its animated picture on request and runs the tone
// thread that feeds the session's audio buffer.
#include "host/test_source.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <system_error>

#include "host/audio_buffer.h"
#include "host/config.h"
#include "host/registrars.h"
#include "host/session.h"
#include "host/util.h"

namespace mv {

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr int TONE_FRAMES = 960;  // 20 ms at 48000 Hz
constexpr int TONE_RATE = 48000;
constexpr int SQUARE = 200;

}  // namespace

TestSource::~TestSource() { close(); }

bool TestSource::open(Session& s, const AppCfg& app, std::string& error) {
    session = &s;
    const int32_t w = ini_get_int(app.keys, "bredd", 1024);
    const int32_t h = ini_get_int(app.keys, "hojd", 768);
    // A size from the ini is allocated as asked; refuse what cannot be meant.
    if (w < 1 || w > TEST_SOURCE_MAX_SIDE || h < 1 || h > TEST_SOURCE_MAX_SIDE) {
        error = "ogiltig bildstorlek " + std::to_string(w) + "x" + std::to_string(h) +
                " (bredd och hojd ska vara 1 till " + std::to_string(TEST_SOURCE_MAX_SIDE) + ")";
        return false;
    }
    pic_width = w;
    pic_height = h;
    // A picture too large for memory, or no thread to be had, fails the
    // launch ("gick inte att starta") instead of ending the whole host.
    try {
        pixels.resize(static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4u, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    start_ms = now_ms();
    width = w;
    height = h;
    if (!running.exchange(true)) {
        try {
            tone_thread = std::thread(tone_loop, std::ref(*this));
        } catch (const std::system_error&) {
            running.store(false);
            return false;
        }
    }
    return true;
}

void TestSource::close() {
    running.store(false);
    if (tone_thread.joinable()) tone_thread.join();
}

bool TestSource::get_frame(CapturedFrame& frame, uint64_t last_seq) {
    const uint64_t e = now_ms() - start_ms;
    // A caller that already has the newest picture gets one at most every 16 ms.
    if (e - last_ms <= 15 && last_seq == seq) return false;
    last_ms = e;
    seq += 1;

    const int32_t W = pic_width;
    const int32_t H = pic_height;
    const double t = static_cast<double>(e);
    const int32_t sx = static_cast<int32_t>((std::sin(t / 900) * 0.5 + 0.5) * static_cast<double>(W - SQUARE));
    const int32_t sy = static_cast<int32_t>((std::cos(t / 1300) * 0.5 + 0.5) * static_cast<double>(H - SQUARE));

    // The bottom band's red depends only on the column and its green only on
    // the row, so each sine is taken once per column or row.
    std::vector<uint8_t> wave_red(static_cast<size_t>(W));
    for (int32_t x = 0; x < W; x++)
        wave_red[static_cast<size_t>(x)] = static_cast<uint8_t>(static_cast<int32_t>(std::sin((x + t * 0.3) / 40) * 127 + 128));

    const int32_t top_end = H / 3;
    const int32_t middle_end = (2 * H) / 3;
    for (int32_t y = 0; y < H; y++) {
        uint8_t* p = pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(W) * 4u;
        if (y < top_end) {
            const uint8_t g = static_cast<uint8_t>(y * 765 / H);
            for (int32_t x = 0; x < W; x++, p += 4) {
                p[0] = 128;
                p[1] = g;
                p[2] = static_cast<uint8_t>(x * 255 / W);
                p[3] = 255;
            }
        } else if (y < middle_end) {
            for (int32_t x = 0; x < W; x++, p += 4) {
                const uint8_t v = ((x ^ y) & 16) ? 230 : 30;
                p[0] = v;
                p[1] = v;
                p[2] = v;
                p[3] = 255;
            }
        } else {
            const uint8_t g = static_cast<uint8_t>(static_cast<int32_t>(std::sin((y - t * 0.2) / 30) * 127 + 128));
            for (int32_t x = 0; x < W; x++, p += 4) {
                p[0] = static_cast<uint8_t>(e + static_cast<uint64_t>(x) * static_cast<uint64_t>(y));
                p[1] = g;
                p[2] = wave_red[static_cast<size_t>(x)];
                p[3] = 255;
            }
        }
    }

    // The square, over the bands.
    const int32_t qx0 = std::max(sx, 0), qx1 = std::min(sx + SQUARE - 1, W - 1);
    const int32_t qy0 = std::max(sy, 0), qy1 = std::min(sy + SQUARE - 1, H - 1);
    const uint8_t square_green = button_down ? 255 : 80;
    for (int32_t y = qy0; y <= qy1; y++) {
        uint8_t* p = pixels.data() + (static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(qx0)) * 4u;
        for (int32_t x = qx0; x <= qx1; x++, p += 4) {
            p[0] = 0;
            p[1] = square_green;
            p[2] = 255;
        }
    }

    // The cursor disc, over everything. 64-bit so any cursor position is safe.
    const int64_t cx = cursor_x, cy = cursor_y;
    const int64_t dx0 = std::max<int64_t>(cx - 9, 0), dx1 = std::min<int64_t>(cx + 9, W - 1);
    const int64_t dy0 = std::max<int64_t>(cy - 9, 0), dy1 = std::min<int64_t>(cy + 9, H - 1);
    for (int64_t y = dy0; y <= dy1; y++) {
        for (int64_t x = dx0; x <= dx1; x++) {
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) >= 100) continue;
            uint8_t* p = pixels.data() + (static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x)) * 4u;
            p[0] = 255;
            p[1] = 255;
            p[2] = 0;
        }
    }

    frame.pixels = pixels;
    frame.width = W;
    frame.height = H;
    frame.stride = W * 4;
    frame.format = PIXEL_BGRX;
    frame.seq = seq;
    return true;
}

void TestSource::on_key(uint8_t vk, uint16_t scan, bool down) {
    (void)scan;
    held_key.store(down ? vk : 0, std::memory_order_relaxed);
}

void TestSource::on_mouse_rel(int dx, int dy) {
    // 64-bit sums so extreme motion cannot overflow; the upper bound first.
    const int64_t x = static_cast<int64_t>(cursor_x) + dx;
    const int64_t y = static_cast<int64_t>(cursor_y) + dy;
    cursor_x = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(pic_width - 1, x)));
    cursor_y = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(pic_height - 1, y)));
}

void TestSource::on_mouse_abs(int x, int y) {
    cursor_x = x;
    cursor_y = y;
}

void TestSource::on_button(uint8_t button, bool down) {
    (void)button;
    button_down = down ? 1 : 0;
}

Source* make_test_source(const AppCfg& app) {
    (void)app;
    return new TestSource();
}

void register_test() { register_source("test", make_test_source); }

void tone_loop(TestSource& src) {
    uint64_t next = now_ms();
    std::vector<float> block(static_cast<size_t>(TONE_FRAMES) * 2, 0.0f);
    while (src.running.load()) {
        const double f = src.held_key.load(std::memory_order_relaxed) != 0 ? 660.0 : 440.0;
        double p = src.tone_pos;
        for (int i = 0; i < TONE_FRAMES; i++) {
            const double x = p / TONE_RATE * 2 * PI;
            const float env = static_cast<float>(std::sin(x) * 0.5 + 0.5);
            const float s = static_cast<float>(static_cast<double>(env) * 0.15 * std::sin(x * f));
            block[2 * static_cast<size_t>(i)] = s;
            block[2 * static_cast<size_t>(i) + 1] = s * 0.6f;
            p += 1;
        }
        src.tone_pos = p;
        audio_push(src.session->audio, block.data(), TONE_FRAMES, TONE_RATE, 2);
        const uint64_t now = now_ms();
        next += 20;
        if (now < next)
            sleep_ms(static_cast<int32_t>(next - now));
        else
            next = now;
    }
}

}  // namespace mv
