// The picture hand-over between a producer thread and its readers: pictures
// are published by reference and their buffers recycled through a small pool.
#include "host/desktop/frame_slot.h"

#include <cstring>
#include <utility>

namespace mv {

// Buffers whose pictures no reader holds any more. Held by the slot and by
// every published picture, so a reader may keep a picture after the slot is
// gone.
struct FrameSlot::Pool {
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> spare;

    std::vector<uint8_t> take(size_t size) {
        std::vector<uint8_t> buf;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!spare.empty()) {
                buf = std::move(spare.back());
                spare.pop_back();
            }
        }
        buf.resize(size);
        return buf;
    }

    void give(std::vector<uint8_t>&& buf) {
        std::lock_guard<std::mutex> lock(mutex);
        // Two spares cover the producer's next picture while a reader still
        // holds the previous one; more would only keep memory.
        if (spare.size() < 2) spare.push_back(std::move(buf));
    }
};

FrameSlot::FrameSlot() : pool_(std::make_shared<Pool>()) {}

void FrameSlot::store(const uint8_t* first_row, int32_t width, int32_t height, int32_t pitch) {
    if (!first_row || width <= 0 || height <= 0) return;
    const size_t row = static_cast<size_t>(width) * 4;
    if (pitch < 0 || static_cast<size_t>(pitch) < row) return;

    std::vector<uint8_t> buf = pool_->take(row * static_cast<size_t>(height));
    if (static_cast<size_t>(pitch) == row) {
        std::memcpy(buf.data(), first_row, row * static_cast<size_t>(height));
    } else {
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(buf.data() + row * static_cast<size_t>(y), first_row + static_cast<size_t>(pitch) * y, row);
    }

    std::shared_ptr<Pool> pool = pool_;
    auto* owned = new std::vector<uint8_t>(std::move(buf));
    std::shared_ptr<const std::vector<uint8_t>> picture(owned, [pool](const std::vector<uint8_t>* p) {
        pool->give(std::move(*const_cast<std::vector<uint8_t>*>(p)));
        delete p;
    });

    std::shared_ptr<const std::vector<uint8_t>> previous;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        latest_.width = width;
        latest_.height = height;
        latest_.stride = width * 4;
        latest_.format = PIXEL_BGRX;
        counter_ += 1;
        latest_.seq = counter_;
        previous = std::move(latest_.shared_pixels);
        latest_.shared_pixels = std::move(picture);
    }
    // previous is let go here, outside the lock: its buffer may return to the pool.
}

bool FrameSlot::get_frame(CapturedFrame& frame, uint64_t last_seq) const {
    CapturedFrame head;
    std::shared_ptr<const std::vector<uint8_t>> picture;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (latest_.width <= 0 || latest_.seq == last_seq) return false;
        head.width = latest_.width;
        head.height = latest_.height;
        head.stride = latest_.stride;
        head.format = latest_.format;
        head.seq = latest_.seq;
        picture = latest_.shared_pixels;
    }
    frame.width = head.width;
    frame.height = head.height;
    frame.stride = head.stride;
    frame.format = head.format;
    frame.seq = head.seq;
    // The reader's previous picture is let go outside the lock.
    frame.shared_pixels.swap(picture);
    return true;
}

uint64_t FrameSlot::frame_counter() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counter_;
}

}  // namespace mv
