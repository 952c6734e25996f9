// The rate limit of refusal lines: first refusal at once, then at most one
// line per interval, and the counts of the lines add up to the refusals.
#include <gtest/gtest.h>

#include <vector>

#include "host/refusal_log.h"

namespace {

using mv::RefusalLog;

TEST(RefusalLog, LinesPerIntervalCarryTheCountSinceTheLineBefore) {
    const uint64_t I = RefusalLog::INTERVAL_MS;
    const struct {
        const char* what;
        std::vector<uint64_t> times;
        std::vector<int64_t> lines;  // what note returns at each time
    } cases[] = {
        {"a single refusal", {5}, {1}},
        {"a burst: first line, then the rest with the next line", {0, 1, 2, I - 1, I}, {1, 0, 0, 0, 4}},
        {"quiet periods between refusals log each one", {0, I, 3 * I}, {1, 1, 1}},
        {"a steady loop gives one line per interval", {0, I / 2, I, I + I / 2, 2 * I, 2 * I + 1}, {1, 0, 2, 0, 2, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RefusalLog log;
        std::vector<int64_t> got;
        for (uint64_t t : c.times) got.push_back(log.note(1000000 + t));
        EXPECT_EQ(got, c.lines);
    }
}

TEST(RefusalLog, ThousandsOfRefusalsGiveBoundedLinesAndNoneIsLost) {
    RefusalLog log;
    int64_t lines = 0, counted = 0;
    const int64_t refusals = 25000;  // 250 per second for 100 s
    for (int64_t i = 0; i < refusals; i++) {
        const int64_t n = log.note(static_cast<uint64_t>(i) * 4);
        if (n > 0) lines++, counted += n;
    }
    counted += log.note(static_cast<uint64_t>(refusals) * 4 + RefusalLog::INTERVAL_MS);  // the one that reports the rest
    EXPECT_LE(lines, 11);
    EXPECT_EQ(counted, refusals + 1);
}

}  // namespace
