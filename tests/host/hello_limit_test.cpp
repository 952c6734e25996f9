// The per-address cap on connections that have not sent their hello.
#include <gtest/gtest.h>

#include "host/hello_limit.h"

namespace {

using mv::HelloLimit;

TEST(HelloLimit, CapIsAQuarterOfTheClientLimitAndAtLeastTwo) {
    const struct {
        int32_t max_clients, cap;
    } cases[] = {{-1, 2}, {0, 2}, {1, 2}, {11, 2}, {12, 3}, {16, 4}, {17, 4}, {100, 25}};
    for (const auto& c : cases) EXPECT_EQ(HelloLimit::cap_for(c.max_clients), c.cap) << c.max_clients;
}

TEST(HelloLimit, EachAddressHasItsOwnCapAndLeavingFreesASlot) {
    HelloLimit limit(3);
    for (int i = 0; i < 3; i++) EXPECT_TRUE(limit.enter("10.0.0.1"));
    EXPECT_FALSE(limit.enter("10.0.0.1"));
    EXPECT_EQ(limit.waiting("10.0.0.1"), 3) << "a refused connection is not counted";
    EXPECT_TRUE(limit.enter("10.0.0.2"));
    limit.leave("10.0.0.1");
    EXPECT_TRUE(limit.enter("10.0.0.1"));
    EXPECT_FALSE(limit.enter("10.0.0.1"));
    // A leave that has no enter changes nothing.
    limit.leave("10.0.0.9");
    EXPECT_EQ(limit.waiting("10.0.0.9"), 0);
    for (int i = 0; i < 3; i++) limit.leave("10.0.0.1");
    EXPECT_EQ(limit.waiting("10.0.0.1"), 0);
    EXPECT_TRUE(limit.enter("10.0.0.1"));
}

}  // namespace
