// A rectangle in virtual-desktop coordinates, and the small cell that lets a
// capture thread publish one while input threads read it, so that a reader
// never sees a half-written rectangle.
#ifndef MV_HOST_DESKTOP_SCREEN_RECT_H
#define MV_HOST_DESKTOP_SCREEN_RECT_H

#include <cstdint>
#include <mutex>

namespace mv {

// Same layout and meaning as a Windows RECT: right and bottom are exclusive.
struct ScreenRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

inline bool operator==(const ScreenRect& a, const ScreenRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline bool operator!=(const ScreenRect& a, const ScreenRect& b) { return !(a == b); }

// Written by one producer thread, read by any thread; a leaf lock.
class SharedRect {
public:
    void set(const ScreenRect& r) {
        std::lock_guard<std::mutex> lock(mutex_);
        rect_ = r;
    }
    ScreenRect get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return rect_;
    }

private:
    mutable std::mutex mutex_;
    ScreenRect rect_;
};

}  // namespace mv

#endif
