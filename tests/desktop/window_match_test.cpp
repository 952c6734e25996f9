// The window search's choice: visibility and owner, title filter versus
// process set, largest client area, first among equals.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "host/desktop/window_match.h"

namespace {

using mv::FindWindowState;
using mv::WindowInfo;

void* h(uintptr_t n) { return reinterpret_cast<void*>(n); }

WindowInfo win(uintptr_t id, uint32_t pid, std::u16string title, int32_t w, int32_t hgt, bool visible = true,
               bool owned = false) {
    WindowInfo i;
    i.handle = h(id);
    i.pid = pid;
    i.title = std::move(title);
    i.right = w;
    i.bottom = hgt;
    i.visible = visible;
    i.owned = owned;
    return i;
}

void* search(FindWindowState state, const std::vector<WindowInfo>& windows) {
    for (const WindowInfo& w : windows) mv::consider_window(state, w);
    return state.best;
}

struct Case {
    const char* what;
    std::u16string filter;
    std::set<uint32_t> pids;
    std::vector<WindowInfo> windows;
    uintptr_t expected;  // 0: none
};

class WindowMatchTable : public ::testing::TestWithParam<Case> {};

TEST_P(WindowMatchTable, ChoosesTheBestWindow) {
    const Case& c = GetParam();
    FindWindowState state;
    state.filter = c.filter;
    state.pids = c.pids;
    EXPECT_EQ(search(state, c.windows), h(c.expected)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Windows, WindowMatchTable,
    ::testing::Values(
        Case{"largest window of the process set", u"", {10, 11},
             {win(1, 10, u"a", 100, 100), win(2, 11, u"b", 300, 200), win(3, 12, u"c", 900, 900)}, 2},
        Case{"equal areas: the first one", u"", {10}, {win(1, 10, u"a", 200, 100), win(2, 10, u"b", 100, 200)}, 1},
        Case{"hidden and owned windows never match", u"", {10},
             {win(1, 10, u"a", 500, 500, false), win(2, 10, u"b", 500, 500, true, true), win(3, 10, u"c", 10, 10)}, 3},
        Case{"a window of area 0 never wins", u"", {10}, {win(1, 10, u"a", 0, 500)}, 0},
        Case{"inverted rectangle never wins", u"", {10}, {win(1, 10, u"a", -5, 500)}, 0},
        Case{"filter matches any process, not the set", u"Anteckn", {10},
             {win(1, 10, u"Other", 900, 900), win(2, 99, u"Namnlös - Anteckningar", 300, 300)}, 2},
        Case{"filter is case-sensitive", u"anteckn", {}, {win(1, 99, u"Anteckningar", 300, 300)}, 0},
        Case{"filter needs a non-empty title", u"x", {}, {win(1, 99, u"", 300, 300)}, 0},
        Case{"filter: largest of several titles", u"Spel", {},
             {win(1, 1, u"Spel 1", 100, 100), win(2, 2, u"Spel 2", 400, 100), win(3, 3, u"Spel 3", 200, 100)}, 2},
        Case{"huge rectangle is clamped, not overflowed", u"", {10},
             {win(1, 10, u"a", 100, 100), win(2, 10, u"b", INT32_MAX, INT32_MAX)}, 2}));

TEST(WindowMatch, NothingToMatchWithoutFilterOrProcesses) {
    FindWindowState state;
    EXPECT_FALSE(mv::can_match(state));
    state.pids = {4};
    EXPECT_TRUE(mv::can_match(state));
    state.pids.clear();
    state.filter.push_back(u'x');
    EXPECT_TRUE(mv::can_match(state));
}

}  // namespace
