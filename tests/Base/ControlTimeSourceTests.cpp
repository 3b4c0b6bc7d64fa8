/*
 * Checks the control clock against a virtual loop whose time the test advances by hand, and the
 * jitter source by drawing many samples.
 */
#include <gtest/gtest.h>

#include "Base/ControlTimeSource.hpp"
#include "Support/VirtualLoop.hpp"

namespace {

TEST(SystemControlTimeSource, MonotonicTimeStartsAtZeroAndCountsSleep) {
    testsupport::VirtualLoop v;
    base::SystemControlTimeSource source(v.loop);
    EXPECT_DOUBLE_EQ(source.monotonicTime(), 0);
    v.advance(2);
    // Time asleep counts as well: 2 awake plus 100 asleep gives 102.
    v.time->advanceAsleep(100);
    EXPECT_DOUBLE_EQ(source.monotonicTime(), 102);
    EXPECT_DOUBLE_EQ(source.uptime(), v.time->uptime());
    EXPECT_DOUBLE_EQ(source.wallTime(), v.time->wall());
}

TEST(SystemControlJitterSource, DrawsStayInsideTheClosedRange) {
    base::SystemControlJitterSource jitter;
    // Both start on the far side of the range, so the first draw replaces them.
    double lowest = 1;
    double highest = -1;
    for (int i = 0; i < 2000; ++i) {
        const double draw = jitter.uniform(-0.2, 0.2);
        ASSERT_GE(draw, -0.2);
        ASSERT_LE(draw, 0.2);
        lowest = std::min(lowest, draw);
        highest = std::max(highest, draw);
    }
    EXPECT_LT(lowest, -0.1);  // spread over the range, not stuck at one value
    EXPECT_GT(highest, 0.1);
}

}  // namespace
