// The shared screen grabbers' portable rules: which output an index chooses,
// the interval that only ever shrinks, and one grabber per index shared and
// counted by its users, also when sources open and close at once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "host/desktop/screen_grabber.h"

namespace {

struct ChooseCase {
    int32_t monitor;
    size_t n;
    size_t want;
};

class ScreenGrabberChoose : public ::testing::TestWithParam<ChooseCase> {};

TEST_P(ScreenGrabberChoose, IndexPastEndOrNegativeTakesLast) {
    const ChooseCase& c = GetParam();
    EXPECT_EQ(mv::choose_monitor(c.monitor, c.n), c.want) << c.monitor << " of " << c.n;
}

INSTANTIATE_TEST_SUITE_P(Indexes, ScreenGrabberChoose,
                         ::testing::Values(ChooseCase{0, 1, 0}, ChooseCase{0, 2, 0}, ChooseCase{1, 2, 1},
                                           ChooseCase{5, 2, 1}, ChooseCase{-1, 2, 1}, ChooseCase{-1, 1, 0},
                                           ChooseCase{INT32_MIN, 3, 2}, ChooseCase{INT32_MAX, 3, 2},
                                           ChooseCase{2, 3, 2}, ChooseCase{7, 1, 0}));

struct FpsCase {
    int32_t fps;
    int32_t interval;
};

class ScreenGrabberInterval : public ::testing::TestWithParam<FpsCase> {};

TEST_P(ScreenGrabberInterval, OneSecondOverFpsOfAtLeastFive) {
    EXPECT_EQ(mv::grabber_interval_for_fps(GetParam().fps), GetParam().interval) << GetParam().fps;
}

INSTANTIATE_TEST_SUITE_P(Rates, ScreenGrabberInterval,
                         ::testing::Values(FpsCase{30, 33}, FpsCase{60, 16}, FpsCase{5, 200}, FpsCase{4, 200},
                                           FpsCase{0, 200}, FpsCase{-3, 200}, FpsCase{1000, 1},
                                           FpsCase{2000, 0}));

TEST(ScreenGrabberInterval, OnlyEverLowered) {
    std::atomic<int32_t> interval{100};
    const int32_t steps[] = {33, 200, 16, 33, 100};
    const int32_t want[] = {33, 33, 16, 16, 16};
    for (size_t i = 0; i < 5; ++i) {
        mv::lower_interval(interval, steps[i]);
        EXPECT_EQ(interval.load(), want[i]) << "after " << steps[i];
    }
}

// Monitor indexes of these tests stay apart from each other: the map lives
// for the whole process, as in MVHOST.
TEST(ScreenGrabber, OneGrabberPerIndexSharedAndCounted) {
    mv::ScreenGrabber* a = mv::acquire_screen_grabber(1001, 30);
    mv::ScreenGrabber* b = mv::acquire_screen_grabber(1001, 60);
    mv::ScreenGrabber* other = mv::acquire_screen_grabber(1002, 30);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, other);
    EXPECT_EQ(a->monitor, 1001);
    EXPECT_EQ(a->users.load(), 2);
    EXPECT_EQ(a->interval_ms.load(), 16);
    EXPECT_EQ(other->interval_ms.load(), 33);
    mv::release_screen_grabber(a);
    mv::release_screen_grabber(b);
    mv::release_screen_grabber(other);
    mv::release_screen_grabber(nullptr);
    EXPECT_EQ(a->users.load(), 0);
    // The last user leaving makes it idle, not gone; the interval stays.
    mv::ScreenGrabber* again = mv::acquire_screen_grabber(1001, 30);
    EXPECT_EQ(again, a);
    EXPECT_EQ(again->interval_ms.load(), 16);
    EXPECT_TRUE(again->running.load());
    mv::release_screen_grabber(again);
}

TEST(ScreenGrabber, IntervalBeforeAnySourceIsHundred) {
    mv::ScreenGrabber g(1003);
    EXPECT_EQ(g.interval_ms.load(), 100);
    EXPECT_EQ(g.users.load(), 0);
    EXPECT_EQ(g.rect.get(), mv::ScreenRect());
    mv::CapturedFrame f;
    EXPECT_FALSE(g.get_frame(f, 0));
}

TEST(ScreenGrabberThreads, SourcesOpeningAndClosingAtOnce) {
    std::vector<std::thread> sources;
    for (int i = 0; i < 8; ++i)
        sources.emplace_back([i] {
            for (int k = 0; k < 50; ++k) {
                mv::ScreenGrabber* g = mv::acquire_screen_grabber(1004 + (k % 2), 10 + i * 7);
                mv::release_screen_grabber(g);
            }
        });
    for (auto& t : sources) t.join();
    std::lock_guard<std::mutex> lock(mv::screen_grabbers_mutex);
    ASSERT_EQ(mv::screen_grabbers.count(1004), 1u);
    EXPECT_EQ(mv::screen_grabbers[1004]->users.load(), 0);
    EXPECT_EQ(mv::screen_grabbers[1005]->users.load(), 0);
    EXPECT_EQ(mv::screen_grabbers[1004]->interval_ms.load(), 1000 / 59);
}

}  // namespace
