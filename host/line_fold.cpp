// The per-address folding of log lines that a peer can cause at will.
#include "host/line_fold.h"

namespace mv {

// Called under the lock. A time older than one already seen would make the
// differences below wrap around (forgetting an address in a flood, or a
// summary line too early).
uint64_t LineFold::in_order(uint64_t now) {
    if (now < latest_) return latest_;
    latest_ = now;
    return now;
}

void LineFold::forget_old(uint64_t now) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        const Entry& e = it->second;
        const uint64_t idle = now - e.last_event;
        // An entry quiet for an interval with nothing to report is the same
        // as no entry at all.
        if ((idle >= INTERVAL_MS && e.pending == 0) || idle >= FORGET_AFTER_MS)
            it = entries_.erase(it);
        else
            ++it;
    }
}

bool LineFold::open(const std::string& address, uint64_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    now = in_order(now);
    forget_old(now);
    Entry& e = entries_[address];
    e.last_event = now;
    if (e.lines >= FIRST_LINES) return false;
    e.lines++;
    return true;
}

int64_t LineFold::fold(const std::string& address, uint64_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    now = in_order(now);
    forget_old(now);
    Entry& e = entries_[address];
    e.last_event = now;
    e.pending++;
    if (e.summarised && now - e.last_summary < INTERVAL_MS) return 0;
    e.summarised = true;
    e.last_summary = now;
    const int64_t count = e.pending;
    e.pending = 0;
    return count;
}

int64_t LineFold::note(const std::string& address, uint64_t now) {
    return open(address, now) ? 1 : fold(address, now);
}

}  // namespace mv
