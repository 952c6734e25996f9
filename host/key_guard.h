// Slows key guessing down, one peer address at a time. After repeated wrong
// keys from an address, its next key check waits: 1 s, then twice as long
// after every further wrong key, up to 60 s; a right key clears the address.
// Other addresses are never slowed. At most one connection per address waits
// at a time, so one guesser cannot fill the client slots with waiting checks.
//
// Thread-safe: every client thread calls it; times are now_ms values passed
// in, so the rules are testable without a clock. A time older than one seen
// before counts as that one: times only move forward here.
#ifndef MV_HOST_KEY_GUARD_H
#define MV_HOST_KEY_GUARD_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace mv {

class KeyGuard {
public:
    // Wrong keys in a row that cost nothing beyond the usual answer time, so
    // a single typing mistake is not punished.
    static constexpr int32_t FREE_WRONG_KEYS = 1;
    static constexpr int64_t FIRST_WAIT_MS = 1000;
    static constexpr int64_t LONGEST_WAIT_MS = 60000;
    // An address that has not tried a key for this long is forgotten.
    static constexpr uint64_t FORGET_AFTER_MS = 3600000;

    // Milliseconds the caller must wait before checking a key from address
    // (0: check at once), or -1 when another connection from the address is
    // waiting already (the caller then ends this one unchecked). A positive
    // wait marks the address as waiting until record.
    int64_t reserve(const std::string& address, uint64_t now);

    // The result of a key check from address; ends its wait. True when this
    // wrong key put the address under a wait it was not under before (the
    // one moment worth a log line).
    bool record(const std::string& address, bool right, uint64_t now);

    // The wait that follows the given number of wrong keys in a row.
    static int64_t wait_after(int32_t wrong_in_a_row);

private:
    struct Entry {
        int32_t wrong = 0;
        uint64_t last_wrong = 0;
        bool waiting = false;
    };
    void forget_old(uint64_t now);
    uint64_t in_order(uint64_t now);
    std::mutex mutex_;
    uint64_t latest_ = 0;  // the latest time seen
    std::map<std::string, Entry> entries_;
};

}  // namespace mv

#endif
