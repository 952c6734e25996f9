// The per-address wait before key checks: how it grows, what clears it, that
// other addresses are never slowed, and that only one check per address waits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/key_guard.h"

namespace {

using mv::KeyGuard;

TEST(KeyGuard, WaitDoublesFromOneSecondUpToAMinute) {
    const struct {
        int32_t wrong;
        int64_t wait;
    } cases[] = {{0, 0}, {1, 0}, {2, 1000}, {3, 2000}, {4, 4000}, {7, 32000}, {8, 60000}, {9, 60000}, {1000000, 60000}};
    for (const auto& c : cases) EXPECT_EQ(KeyGuard::wait_after(c.wrong), c.wait) << c.wrong << " wrong keys";
}

// One step of a scenario: at time t, address a either asks to check (wait
// expected) or reports a result (lock line expected).
struct Step {
    uint64_t t;
    const char* address;
    enum { reserve, wrong, right } what;
    int64_t expect;  // reserve: the wait; wrong/right: 1 when a lock line is due
};

TEST(KeyGuard, Scenarios) {
    const struct {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"one typing mistake costs nothing",
         {{0, "a", Step::reserve, 0}, {0, "a", Step::wrong, 0}, {600, "a", Step::reserve, 0}, {600, "a", Step::right, 0}}},
        {"repeated wrong keys wait, counted from the last wrong key; one lock line",
         {{0, "a", Step::wrong, 0},
          {10, "a", Step::wrong, 1},
          {10, "a", Step::reserve, 1000},
          {1010, "a", Step::wrong, 0},
          {1500, "a", Step::reserve, 1510},
          {3010, "a", Step::wrong, 0},
          {3010, "a", Step::reserve, 4000}}},
        {"a right key clears the address",
         {{0, "a", Step::wrong, 0},
          {0, "a", Step::wrong, 1},
          {1000, "a", Step::reserve, 0},
          {1000, "a", Step::right, 0},
          {1000, "a", Step::wrong, 0},
          {1000, "a", Step::reserve, 0}}},
        {"other addresses are never slowed",
         {{0, "a", Step::wrong, 0}, {0, "a", Step::wrong, 1}, {0, "a", Step::wrong, 0}, {0, "b", Step::reserve, 0},
          {0, "b", Step::wrong, 0}, {0, "b", Step::reserve, 0}, {0, "a", Step::reserve, 2000}}},
        {"a second connection while one waits is turned away",
         {{0, "a", Step::wrong, 0},
          {0, "a", Step::wrong, 1},
          {0, "a", Step::reserve, 1000},
          {500, "a", Step::reserve, -1},
          {1000, "a", Step::wrong, 0},
          {1000, "a", Step::reserve, 2000}}},
        {"an address quiet for an hour is forgotten",
         {{0, "a", Step::wrong, 0},
          {0, "a", Step::wrong, 1},
          {KeyGuard::FORGET_AFTER_MS, "a", Step::reserve, 0},
          {KeyGuard::FORGET_AFTER_MS, "a", Step::wrong, 0},
          {KeyGuard::FORGET_AFTER_MS, "a", Step::reserve, 0}}},
        // Each client thread reads its clock before it takes the lock.
        {"a time read before a later wrong key neither erases nor shortens the wait",
         {{5000, "a", Step::wrong, 0},
          {5000, "a", Step::wrong, 1},
          {4999, "a", Step::reserve, 1000},
          {4000, "a", Step::wrong, 0},
          {5000, "a", Step::reserve, 2000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KeyGuard guard;
        for (size_t i = 0; i < c.steps.size(); i++) {
            const Step& s = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            if (s.what == Step::reserve)
                EXPECT_EQ(guard.reserve(s.address, s.t), s.expect);
            else
                EXPECT_EQ(guard.record(s.address, s.what == Step::right, s.t) ? 1 : 0, s.expect);
        }
    }
}

}  // namespace
