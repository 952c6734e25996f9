// The rate limit of the accept loop's refusal lines.
#include "host/refusal_log.h"

namespace mv {

int64_t RefusalLog::note(uint64_t now) {
    pending_++;
    if (logged_ && now - last_line_ < INTERVAL_MS) return 0;
    logged_ = true;
    last_line_ = now;
    const int64_t count = pending_;
    pending_ = 0;
    return count;
}

}  // namespace mv
