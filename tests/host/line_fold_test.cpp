// The per-address folding of log lines: the first lines of a burst as they
// come, then one summary line per interval whose counts add up to the
// events, addresses apart from each other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/line_fold.h"

namespace {

using mv::LineFold;

constexpr uint64_t I = LineFold::INTERVAL_MS;
constexpr int F = LineFold::FIRST_LINES;

TEST(LineFold, SingleEventsGetTheirFirstLinesThenOneLinePerInterval) {
    const struct {
        const char* what;
        std::vector<uint64_t> times;
        std::vector<int64_t> lines;  // what note returns at each time
    } cases[] = {
        {"the first lines as they come", {0, 1, 2, 3, 4}, {1, 1, 1, 1, 1}},
        {"then a summary at once, then the rest with the next one",
         {0, 1, 2, 3, 4, 5, 6, 7, I + 4, I + 5, I + 6},
         {1, 1, 1, 1, 1, 1, 0, 0, 0, 4, 0}},
        {"a quiet interval with nothing to report starts a new burst",
         {0, 1, 2, 3, 4, 5, I + 5, I + 6, I + 7, I + 8, I + 9, I + 10},
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"counts left at a burst's end come with the next event, however late",
         {0, 1, 2, 3, 4, 5, 6, 7, 3 * I},
         {1, 1, 1, 1, 1, 1, 0, 0, 3}},
    };
    static_assert(F == 5, "the cases are written for five first lines");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LineFold fold;
        std::vector<int64_t> got;
        for (uint64_t t : c.times) got.push_back(fold.note("10.0.0.1", 1000000 + t));
        EXPECT_EQ(got, c.lines);
    }
}

TEST(LineFold, SessionsOpenedQuietlyAreFoldedAndAddressesStayApart) {
    LineFold fold;
    const uint64_t t0 = 1000000;
    for (int i = 0; i < F; i++) EXPECT_TRUE(fold.open("10.0.0.1", t0 + i));
    // Opened but still running: they keep the budget, a sixth is quiet.
    EXPECT_FALSE(fold.open("10.0.0.1", t0 + 10));
    EXPECT_TRUE(fold.open("10.0.0.2", t0 + 10)) << "another address is not held back";
    EXPECT_EQ(fold.fold("10.0.0.1", t0 + 20), 1);
    EXPECT_FALSE(fold.open("10.0.0.1", t0 + 30));
    EXPECT_EQ(fold.fold("10.0.0.1", t0 + 40), 0);
    EXPECT_EQ(fold.fold("10.0.0.1", t0 + 20 + I), 2);
}

TEST(LineFold, TimesThatComeOutOfOrderFromRacingThreadsChangeNothing) {
    // A thread that read the clock just before another one may take the lock
    // just after it.
    LineFold fold;
    const uint64_t t0 = 1000000;
    for (int i = 0; i < F; i++) ASSERT_TRUE(fold.open("10.0.0.1", t0 + 100 * i));
    EXPECT_EQ(fold.fold("10.0.0.1", t0 + 1000), 1);
    EXPECT_EQ(fold.fold("10.0.0.1", t0 + 999), 0) << "no second summary inside the interval";
    EXPECT_FALSE(fold.open("10.0.0.1", t0 + 998)) << "the address stays folded";
    EXPECT_EQ(fold.fold("10.0.0.1", t0 + 1000 + I), 2);
}

TEST(LineFold, ThousandsOfShortSessionsGiveBoundedLinesAndNoneIsLost) {
    LineFold fold;
    const int sessions = 2000;  // 140 a second, as a loop on a fast network makes them
    int64_t lines = 0, counted = 0;
    uint64_t t = 5000;
    for (int i = 0; i < sessions; i++, t += 7) {
        if (fold.open("10.0.0.1", t)) {
            lines += 2;  // its start and its end
            counted++;
        } else if (const int64_t n = fold.fold("10.0.0.1", t + 3)) {
            lines++;
            counted += n;
        }
    }
    if (fold.open("10.0.0.1", t + I)) {
        ADD_FAILURE() << "the burst ended with counts unreported";
    } else {
        counted += fold.fold("10.0.0.1", t + I) - 1;  // the session that reports the rest
    }
    EXPECT_LE(lines, 2 * F + 1 + 14 / 10 + 1);
    EXPECT_EQ(counted, sessions);
}

}  // namespace
