// Process trees from a snapshot list: descendants over four passes, and the
// creation-time rule that keeps a reused parent id from pulling in an
// older, unrelated process.
#include <gtest/gtest.h>

#include <vector>

#include "host/desktop/process_tree.h"

namespace {

using mv::ProcessEntry;
using Set = std::set<uint32_t>;

TEST(ProcessTree, DescendantsInAnyListOrderUpToFourPasses) {
    struct Case {
        const char* what;
        std::vector<ProcessEntry> list;
        Set expected;
    };
    const Case cases[] = {
        {"no snapshot entries", {}, {100}},
        {"children and grandchildren", {{100, 1, 5}, {101, 100, 6}, {102, 101, 7}, {200, 1, 3}}, {100, 101, 102}},
        {"child listed before its parent",
         {{103, 102, 9}, {102, 101, 8}, {101, 100, 7}, {100, 1, 5}},
         {100, 101, 102, 103}},
        {"fifth generation listed first is missed",
         {{105, 104, 9}, {104, 103, 9}, {103, 102, 9}, {102, 101, 9}, {101, 100, 9}},
         {100, 101, 102, 103, 104}},
        {"unrelated processes stay out", {{7, 0, 1}, {8, 7, 1}}, {100}},
    };
    for (const Case& c : cases) EXPECT_EQ(mv::process_tree(100, c.list), c.expected) << c.what;
}

TEST(ProcessTree, EndingLeavesOlderProcessesWithAReusedParentIdRunning) {
    // 300 was started at time 50 with pid 100; 400 reports parent 100 but was
    // created at time 20, so its parent was an earlier process with that id.
    const std::vector<ProcessEntry> list = {
        {100, 1, 50}, {300, 100, 60}, {400, 100, 20}, {401, 400, 70}, {500, 300, 0}, {301, 300, 50}};
    EXPECT_EQ(mv::process_tree(100, list), (Set{100, 300, 301, 400, 401, 500}));
    EXPECT_EQ(mv::process_tree_since(100, 50, list), (Set{100, 300, 301}));
}

}  // namespace
