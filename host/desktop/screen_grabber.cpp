// The shared per-monitor grabbers: their map, their life, how sources count
// themselves in and out, and the portable rules of interval and monitor choice.
#include "host/desktop/screen_grabber.h"

#include <algorithm>

namespace mv {

std::mutex screen_grabbers_mutex;
std::map<int32_t, std::unique_ptr<ScreenGrabber>> screen_grabbers;

ScreenGrabber::ScreenGrabber(int32_t index) : monitor(index) {
    thread = std::thread([this] { grabber_loop(*this); });
}

ScreenGrabber::~ScreenGrabber() {
    running.exchange(false);
    if (thread.joinable()) thread.join();
}

int32_t grabber_interval_for_fps(int32_t fps) {
    return 1000 / std::max(fps, 5);
}

void lower_interval(std::atomic<int32_t>& interval, int32_t value) {
    int32_t current = interval.load();
    while (value < current && !interval.compare_exchange_weak(current, value)) {
    }
}

ScreenGrabber* acquire_screen_grabber(int32_t monitor, int32_t fps) {
    std::lock_guard<std::mutex> lock(screen_grabbers_mutex);
    std::unique_ptr<ScreenGrabber>& slot = screen_grabbers[monitor];
    if (!slot) slot.reset(new ScreenGrabber(monitor));
    slot->users.fetch_add(1);
    lower_interval(slot->interval_ms, grabber_interval_for_fps(fps));
    return slot.get();
}

void release_screen_grabber(ScreenGrabber* grabber) {
    if (grabber) grabber->users.fetch_sub(1);
}

size_t choose_monitor(int32_t monitor, size_t n) {
    if (n == 0) return 0;
    // Sign extension first: -1 becomes the largest index and so the last output.
    const uint64_t index = static_cast<uint64_t>(static_cast<int64_t>(monitor));
    return index < n - 1 ? static_cast<size_t>(index) : n - 1;
}

}  // namespace mv
