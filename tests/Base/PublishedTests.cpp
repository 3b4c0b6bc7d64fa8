/*
 * Checks that an observable value hands a subscriber its current value and then later assignments
 * through the loop's executor. Deliveries stay queued until the loop is polled, so the tests
 * assign first, poll once and compare what was collected.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Base/Published.hpp"
#include "Support/VirtualLoop.hpp"

namespace {

TEST(Published, DeliversCurrentValueThenEveryAssignmentOnSubscriberExecutor) {
    testsupport::VirtualLoop v;
    base::Published<int> value(1);
    std::vector<int> seen;
    auto subscription = value.subscribe(v.loop.executor(), [&](const int& x) { seen.push_back(x); });
    EXPECT_TRUE(seen.empty());  // delivered on the executor, not inline
    value = 2;
    value = 2;  // unchanged assignments are delivered too
    value.set(3);
    v.poll();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 2, 3}));
}

TEST(Published, EndedSubscriptionDropsQueuedDeliveries) {
    testsupport::VirtualLoop v;
    base::Published<std::string> value("a");
    std::vector<std::string> seen;
    auto subscription = value.subscribe(v.loop.executor(), [&](const std::string& x) { seen.push_back(x); });
    value = "b";
    // Both "a", from subscribing, and "b" are still queued here and must be discarded.
    subscription.reset();
    value = "c";
    v.poll();
    EXPECT_TRUE(seen.empty());
}

TEST(Published, LateSubscriberStartsFromCurrentValue) {
    testsupport::VirtualLoop v;
    base::Published<int> value(1);
    // Replaced before anyone subscribes, so 1 must not show up in `seen`.
    value = 5;
    std::vector<int> seen;
    auto subscription = value.subscribe(v.loop.executor(), [&](const int& x) { seen.push_back(x); });
    v.poll();
    EXPECT_EQ(seen, (std::vector<int>{5}));
}

}  // namespace
