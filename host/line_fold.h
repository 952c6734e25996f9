// Keeps the log lines that one address can cause at will (connections that
// never send a hello, sessions that close before they launch anything) from
// flooding the log, address by address: the first lines of a burst are
// written as they come, after that at most one line per interval, which
// carries how many events it stands for. A burst ends once the address has
// been quiet for an interval and all its events have been reported.
//
// A single event (a time-out) is noted when it happens. An event with a start
// and an end (a session) is opened when it starts, which decides whether it
// writes lines of its own; if it opened quietly and ends without having
// earned its lines, it is folded into the count of a summary line.
//
// Thread-safe: every client thread calls it; times are now_ms values passed
// in, so the rules are testable without a clock. A thread may bring a time
// read before another thread's later one: it counts as that later time.
#ifndef MV_HOST_LINE_FOLD_H
#define MV_HOST_LINE_FOLD_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace mv {

class LineFold {
public:
    static constexpr int32_t FIRST_LINES = 5;
    static constexpr uint64_t INTERVAL_MS = 10000;
    // Counts an address has not reported for this long are dropped, so the
    // table cannot grow for ever.
    static constexpr uint64_t FORGET_AFTER_MS = 3600000;

    // Starts an event from address: true when it gets lines of its own.
    bool open(const std::string& address, uint64_t now);

    // Counts an event that opened quietly and has ended. Returns the number
    // of events the summary line to write now stands for (this one
    // included), or 0 when no line is due and the event is only counted.
    int64_t fold(const std::string& address, uint64_t now);

    // A single event: 1 when it gets a line of its own, else as fold.
    int64_t note(const std::string& address, uint64_t now);

private:
    struct Entry {
        int32_t lines = 0;  // events of this burst that got lines of their own
        uint64_t last_event = 0;
        bool summarised = false;
        uint64_t last_summary = 0;
        int64_t pending = 0;  // folded events not yet reported
    };
    void forget_old(uint64_t now);
    uint64_t in_order(uint64_t now);
    std::mutex mutex_;
    uint64_t latest_ = 0;  // the latest time seen
    std::map<std::string, Entry> entries_;
};

}  // namespace mv

#endif
