// The capture of one window's client area for one desktop source.
//
// The thread asks the window to draw itself into a memory bitmap; a window
// that keeps drawing black makes it copy the window's area from the screen
// for good, and a failing draw copies from the screen for that one attempt.
// The capture loop is Windows glue (win/window_capture.cpp; the Linux stand-in
// ends at once); the rules it follows (usable size, black test, the switch)
// are portable and tested natively.
//
// Threads: start and stop on the owner's thread (start at most once); the
// capture thread writes the slot, client_rect, copy_from_screen and
// black_rounds; get_frame and client_rect are read from any thread.
#ifndef MV_HOST_DESKTOP_WINDOW_CAPTURE_H
#define MV_HOST_DESKTOP_WINDOW_CAPTURE_H

#include <atomic>
#include <cstdint>
#include <thread>

#include "host/desktop/frame_slot.h"
#include "host/desktop/screen_rect.h"
#include "host/source.h"

namespace mv {

class WindowCapture {
public:
    WindowCapture() = default;
    // Stops the thread if the owner has not (a joinable thread must not be
    // destroyed).
    ~WindowCapture();
    WindowCapture(const WindowCapture&) = delete;
    WindowCapture& operator=(const WindowCapture&) = delete;

    // Stores the window (a HWND) and the interval, sets running and starts the
    // thread running capture_window_loop.
    void start(void* window, int32_t interval);
    // Clears running (exchange) and joins the thread when it is joinable.
    // Harmless when never started or called again.
    void stop();

    // The newest picture when its sequence differs from last_seq (FrameSlot).
    bool get_frame(CapturedFrame& frame, uint64_t last_seq) const { return slot.get_frame(frame, last_seq); }

    // One PrintWindow picture's black test result: counts black pictures in a
    // row; the sixth in a row sets copy_from_screen for good and logs so.
    // A non-black picture resets the count.
    void note_drawn_picture(bool black);
    // A picture copied from the screen (by choice or after a failed draw).
    void note_screen_copy() { black_rounds = 0; }

    void* hwnd = nullptr;              // the captured window (HWND)
    FrameSlot slot;                    // latest picture, frame_counter and their lock
    std::thread thread;
    std::atomic<bool> running{false};
    int32_t interval_ms = 33;          // pause after each capture
    SharedRect client_rect;            // client area on the screen; the input area
    bool copy_from_screen = false;     // capture thread only
    int32_t black_rounds = 0;          // capture thread only
};

// Whether a client area of w x h (minimised or not) gives pictures: both
// sides at least 8 and not minimised.
bool window_capturable(int32_t w, int32_t h, bool minimised);

// The black test of a drawn picture: 97 scattered samples, pixel k at column
// (k * 7919) mod w and row (k * 104729) mod h; true when the blue, green and
// red bytes of every sample are 0. w and h must be at least 1.
bool sampled_black(const uint8_t* pixels, int32_t w, int32_t h, int32_t stride);

// The capture thread's body (platform file).
void capture_window_loop(WindowCapture& capture);

}  // namespace mv

#endif
