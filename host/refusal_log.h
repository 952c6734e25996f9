// Keeps the log bounded when connections over the client limit come in a
// loop: the first refusal gets its line at once, later ones at most one line
// per 10 s, which carries how many were refused since the line before.
// Refusals after the last line are reported with the next line.
//
// Used by the accept loop only (one thread); times are now_ms values passed
// in, so the rule is testable without a clock.
#ifndef MV_HOST_REFUSAL_LOG_H
#define MV_HOST_REFUSAL_LOG_H

#include <cstdint>

namespace mv {

class RefusalLog {
public:
    static constexpr uint64_t INTERVAL_MS = 10000;

    // Counts one refusal at time now. Returns the number of refusals the
    // line to write now stands for (this one included), or 0 when no line is
    // due and the refusal is only counted.
    int64_t note(uint64_t now);

private:
    bool logged_ = false;
    uint64_t last_line_ = 0;
    int64_t pending_ = 0;
};

}  // namespace mv

#endif
