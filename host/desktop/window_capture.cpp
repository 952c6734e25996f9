// The window capture's life (start, stop) and the portable rules its thread
// follows: which client areas give pictures, the black test of a drawn
// picture and the switch to screen copies.
#include "host/desktop/window_capture.h"

#include "host/util.h"

namespace mv {

WindowCapture::~WindowCapture() { stop(); }

void WindowCapture::start(void* window, int32_t interval) {
    hwnd = window;
    interval_ms = interval;
    running.exchange(true);
    thread = std::thread([this] { capture_window_loop(*this); });
}

void WindowCapture::stop() {
    running.exchange(false);
    if (thread.joinable()) thread.join();
}

void WindowCapture::note_drawn_picture(bool black) {
    if (!black) {
        black_rounds = 0;
        return;
    }
    black_rounds += 1;
    if (black_rounds > 5 && !copy_from_screen) {
        copy_from_screen = true;
        log_msg("fönster: PrintWindow ger svart bild – kopierar från skärmen i stället");
    }
}

bool window_capturable(int32_t w, int32_t h, bool minimised) {
    return w >= 8 && h >= 8 && !minimised;
}

bool sampled_black(const uint8_t* pixels, int32_t w, int32_t h, int32_t stride) {
    for (int32_t k = 0; k < 97; ++k) {
        const int32_t x = (k * 7919) % w;
        const int32_t y = (k * 104729) % h;
        const uint8_t* p = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(x) * 4;
        if (p[0] | p[1] | p[2]) return false;
    }
    return true;
}

}  // namespace mv
