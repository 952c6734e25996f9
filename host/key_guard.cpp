// The per-address wait before key checks that slows key guessing down.
#include "host/key_guard.h"

namespace mv {

int64_t KeyGuard::wait_after(int32_t wrong_in_a_row) {
    if (wrong_in_a_row <= FREE_WRONG_KEYS) return 0;
    const int32_t doublings = wrong_in_a_row - FREE_WRONG_KEYS - 1;
    if (doublings >= 6) return LONGEST_WAIT_MS;  // 64 s would pass the cap anyway
    const int64_t wait = FIRST_WAIT_MS << doublings;
    return wait < LONGEST_WAIT_MS ? wait : LONGEST_WAIT_MS;
}

// Called under the lock. Each client thread reads its clock before it takes
// the lock, so times can arrive out of order; an older one would make the
// differences below wrap around and forget an address with its wait.
uint64_t KeyGuard::in_order(uint64_t now) {
    if (now < latest_) return latest_;
    latest_ = now;
    return now;
}

void KeyGuard::forget_old(uint64_t now) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        const Entry& e = it->second;
        if (!e.waiting && now - e.last_wrong >= FORGET_AFTER_MS)
            it = entries_.erase(it);
        else
            ++it;
    }
}

int64_t KeyGuard::reserve(const std::string& address, uint64_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    now = in_order(now);
    forget_old(now);
    auto it = entries_.find(address);
    if (it == entries_.end()) return 0;
    Entry& e = it->second;
    if (e.waiting) return -1;
    const uint64_t due = e.last_wrong + static_cast<uint64_t>(wait_after(e.wrong));
    if (due <= now) return 0;
    e.waiting = true;
    return static_cast<int64_t>(due - now);
}

bool KeyGuard::record(const std::string& address, bool right, uint64_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    now = in_order(now);
    if (right) {
        entries_.erase(address);
        return false;
    }
    Entry& e = entries_[address];
    e.waiting = false;
    const bool was_waiting_before = wait_after(e.wrong) > 0;
    if (e.wrong < INT32_MAX) e.wrong++;
    e.last_wrong = now;
    return !was_waiting_before && wait_after(e.wrong) > 0;
}

}  // namespace mv
