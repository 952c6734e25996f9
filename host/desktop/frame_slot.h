// The hand-over of a producer's newest picture to its readers, shared by the
// screen grabber and the window capture.
//
// The producer copies each picture into a buffer of its own outside the lock
// and then, under the lock, publishes it as the newest picture with the next
// sequence number. A reader takes a reference to that published picture under
// the lock (no pixel copy), so any number of clients on one monitor cost one
// reference count each per picture. A published picture is never written
// again; its buffer goes back to the slot's pool once the last reader lets go,
// so a steady stream allocates nothing.
//
// Threads: one producer calls store; any thread calls get_frame. The lock is
// a leaf (taken inside a session's source lock, nothing taken inside it).
#ifndef MV_HOST_DESKTOP_FRAME_SLOT_H
#define MV_HOST_DESKTOP_FRAME_SLOT_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "host/source.h"

namespace mv {

class FrameSlot {
public:
    FrameSlot();
    FrameSlot(const FrameSlot&) = delete;
    FrameSlot& operator=(const FrameSlot&) = delete;

    // Publishes a width x height picture of 4-byte blue, green, red, X pixels
    // whose rows start at first_row and lie pitch bytes apart (top row first).
    // The stored picture has stride width * 4 and format PIXEL_BGRX; its
    // sequence number is the incremented frame counter. A size of 0 or less,
    // a null row pointer or a pitch shorter than a row stores nothing.
    void store(const uint8_t* first_row, int32_t width, int32_t height, int32_t pitch);

    // When the newest picture has a width above 0 and a sequence number other
    // than last_seq: fills frame with it (width, height, stride, format,
    // sequence, and the pixels as a shared reference) and returns true.
    // Otherwise leaves frame alone and returns false.
    bool get_frame(CapturedFrame& frame, uint64_t last_seq) const;

    // Pictures stored so far.
    uint64_t frame_counter() const;

private:
    struct Pool;
    std::shared_ptr<Pool> pool_;  // outlives the slot while readers hold pictures

    mutable std::mutex mutex_;    // guards latest_ and counter_
    CapturedFrame latest_;        // header of the newest picture, pixels shared
    uint64_t counter_ = 0;
};

}  // namespace mv

#endif
