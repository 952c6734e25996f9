// The per-monitor screen grabbers that every desktop source of the process
// shares: one ScreenGrabber per configured monitor index, created by the first
// source that streams it and kept until the program exits. Sources only count
// themselves in and out as users; an unused grabber idles.
//
// The capture itself (desktop duplication with a GDI fallback) is Windows
// glue in win/screen_grabber.cpp; the Linux build has a stand-in loop that
// captures nothing. The rules here (choice of monitor, interval, sharing) are
// portable.
//
// Threads: the grabber thread writes the picture slot and rect; any thread
// reads them. screen_grabbers_mutex is held only around lookup and insertion,
// with nothing else locked inside it; users and interval_ms are atomic.
#ifndef MV_HOST_DESKTOP_SCREEN_GRABBER_H
#define MV_HOST_DESKTOP_SCREEN_GRABBER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "host/desktop/frame_slot.h"
#include "host/desktop/screen_rect.h"
#include "host/source.h"

namespace mv {

// One output found by the grabber's enumeration.
struct MonitorEntry {
    ScreenRect rect;       // desktop rectangle in virtual-desktop coordinates
    int32_t adapter = -1;  // adapter index; -1 for the whole-screen fallback
    int32_t output = -1;   // output index on that adapter; -1 for the fallback
};

class ScreenGrabber {
public:
    // Starts the thread running grabber_loop on this grabber.
    explicit ScreenGrabber(int32_t monitor);
    // Program exit only: clears running, joins the thread.
    ~ScreenGrabber();
    ScreenGrabber(const ScreenGrabber&) = delete;
    ScreenGrabber& operator=(const ScreenGrabber&) = delete;

    // The newest picture when its sequence differs from last_seq (FrameSlot).
    bool get_frame(CapturedFrame& frame, uint64_t last_seq) const { return slot.get_frame(frame, last_seq); }

    const int32_t monitor;             // configured index, its key in screen_grabbers
    SharedRect rect;                   // output being captured; the sources' input area
    FrameSlot slot;                    // latest picture, frame_counter and their lock
    std::atomic<bool> running{true};   // cleared only by the destructor
    std::atomic<int32_t> users{0};     // open desktop sources using it; 0 = idle
    std::atomic<int32_t> interval_ms{100};  // pause between captures; only lowered
    bool gdi_logged = false;           // grabber thread only
    std::thread thread;                // started last, after every field is ready
};

// Every grabber of the process by monitor index. Declared mutex first so that
// at exit the map (each grabber stopped and joined) goes before the mutex.
extern std::mutex screen_grabbers_mutex;
extern std::map<int32_t, std::unique_ptr<ScreenGrabber>> screen_grabbers;

// A source's pause between pictures: 1000 / max(fps, 5).
int32_t grabber_interval_for_fps(int32_t fps);

// Lowers an interval to value when value is smaller; never raises it.
void lower_interval(std::atomic<int32_t>& interval, int32_t value);

// Under screen_grabbers_mutex: the grabber of that index (created and started
// when there is none yet), counted one more user, its interval lowered to
// what a client of fps pictures per second needs. Never null.
ScreenGrabber* acquire_screen_grabber(int32_t monitor, int32_t fps);

// Counts one user out (atomic, without the map's lock); null does nothing.
// The grabber stays in screen_grabbers.
void release_screen_grabber(ScreenGrabber* grabber);

// Position in a list of n outputs (n >= 1) that a configured index chooses:
// min(index taken as unsigned after sign extension, n - 1), so an index past
// the end or a negative one chooses the last output.
size_t choose_monitor(int32_t monitor, size_t n);

// The grabber thread's body (platform file): while running, enumerates the
// outputs, captures the chosen one and pauses 200 ms between rounds.
void grabber_loop(ScreenGrabber& grabber);

}  // namespace mv

#endif
