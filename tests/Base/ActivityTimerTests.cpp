/*
 * Runs one-shot and repeating timers on a virtual clock and checks when their actions fire. Each
 * test makes a VirtualLoop, builds timers on its clock, schedules actions that write to locals
 * captured by reference, then moves time with advance or poll. The loop is declared before the
 * timers, so it is destroyed after them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Base/ActivityTimer.hpp"
#include "Support/VirtualLoop.hpp"

namespace {

using testsupport::VirtualLoop;

TEST(ActivityTimer, SecondScheduleReplacesFirst) {
    VirtualLoop v;
    base::ActivityTimer timer(v.clock);
    std::vector<int> fired;
    timer.schedule(5, [&] { fired.push_back(1); });
    v.advance(2);
    timer.schedule(5, [&] { fired.push_back(2); });
    // Now at 5.5 s: the first deadline, 5, has passed in silence, and the second is due at 2 + 5 =
    // 7, which the next advance crosses.
    v.advance(3.5);
    EXPECT_TRUE(fired.empty());
    v.advance(2);
    EXPECT_EQ(fired, std::vector<int>{2});
    v.advance(100);
    EXPECT_EQ(fired, std::vector<int>{2});
    EXPECT_FALSE(timer.isPending());
}

TEST(ActivityTimer, CancelRightBeforeDeadlineSuppressesFire) {
    VirtualLoop v;
    base::ActivityTimer timer(v.clock);
    int fired = 0;
    timer.schedule(1, [&] { ++fired; });
    v.advance(0.999);
    timer.cancel();
    v.advance(10);
    EXPECT_EQ(fired, 0);
}

TEST(ActivityTimer, CancelFromAnotherTimerDueAtTheSameInstant) {
    // Both fall due in one turn; the first cancels the second, which must then never run.
    VirtualLoop v;
    base::ActivityTimer first(v.clock);
    base::ActivityTimer second(v.clock);
    int secondFired = 0;
    first.schedule(1, [&] { second.cancel(); });
    second.schedule(1, [&] { ++secondFired; });
    v.advance(1);
    EXPECT_EQ(secondFired, 0);
}

TEST(ActivityTimer, OneShotActionMayScheduleAgain) {
    VirtualLoop v;
    base::ActivityTimer timer(v.clock);
    std::vector<double> at;
    // Named so that the body can pass itself back to schedule. It runs at 1, 1 + 2 = 3 and 3 + 2 =
    // 5, then the size check ends the chain.
    std::function<void()> action = [&] {
        at.push_back(v.time->uptime());
        if (at.size() < 3) timer.schedule(2, action);
    };
    const double start = v.time->uptime();
    timer.schedule(1, action);
    v.advance(10);
    ASSERT_EQ(at.size(), 3u);
    EXPECT_DOUBLE_EQ(at[0] - start, 1);
    EXPECT_DOUBLE_EQ(at[1] - start, 3);
    EXPECT_DOUBLE_EQ(at[2] - start, 5);
}

TEST(ActivityTimer, NegativeAndNotANumberDelaysRunOnNextTurn) {
    // NaN compares false with everything, so a plain "less than zero" test would not catch it.
    for (double delay : {-5.0, std::numeric_limits<double>::quiet_NaN(), 0.0}) {
        VirtualLoop v;
        base::ActivityTimer timer(v.clock);
        int fired = 0;
        timer.schedule(delay, [&] { ++fired; });
        EXPECT_EQ(fired, 0) << delay;  // never inline
        v.poll();
        EXPECT_EQ(fired, 1) << delay;
    }
}

TEST(ActivityTimer, HugeDelayIsClampedToAYear) {
    VirtualLoop v;
    base::ActivityTimer timer(v.clock);
    int fired = 0;
    timer.schedule(1e12, [&] { ++fired; });
    // A year here is 365 × 86,400 = 31,536,000 s; stopping one second short shows the clamp is not
    // lower.
    v.advance(31'536'000 - 1);
    EXPECT_EQ(fired, 0);
    v.advance(1);
    EXPECT_EQ(fired, 1);
}

TEST(ActivityTimer, RepeatsAtIntervalUntilCancelledFromInside) {
    VirtualLoop v;
    base::ActivityTimer timer(v.clock);
    std::vector<double> at;
    const double start = v.time->uptime();
    // The first argument is the delay to the first run, the second the interval between later
    // ones, hence 2, 3, 4, 5.
    timer.schedule(2, 1.0, [&] {
        at.push_back(v.time->uptime() - start);
        if (at.size() == 4) timer.cancel();
    });
    v.advance(20);
    EXPECT_EQ(at, (std::vector<double>{2, 3, 4, 5}));
    EXPECT_FALSE(timer.isPending());
}

TEST(ActivityTimer, ZeroIntervalRepeatsEveryMillisecond) {
    VirtualLoop v;
    base::ActivityTimer timer(v.clock);
    int fired = 0;
    timer.schedule(0, 0.0, [&] { ++fired; });
    // Ends half a millisecond past the last expected run at 0.010, so rounding cannot change the
    // count.
    v.advance(0.0105);
    EXPECT_EQ(fired, 11);  // at 0 and then every 0.001 s
    timer.cancel();
}

TEST(ActivityTimer, RescheduleFromInsideRepeatingActionStopsOldRepetition) {
    VirtualLoop v;
    base::ActivityTimer timer(v.clock);
    int repeating = 0;
    int replacement = 0;
    timer.schedule(1, 1.0, [&] {
        ++repeating;
        timer.schedule(5, [&] { ++replacement; });
    });
    // The first run, at 1, swaps the repetition for a one-shot due at 6; a surviving repetition
    // would raise the count by 20.
    v.advance(20);
    EXPECT_EQ(repeating, 1);
    EXPECT_EQ(replacement, 1);
}

TEST(ActivityTimer, DiscardedTimerNeverRuns) {
    VirtualLoop v;
    int fired = 0;
    {
        base::ActivityTimer timer(v.clock);
        timer.schedule(1, [&] { ++fired; });
        // Replaces the one-shot, so the timer is destroyed with a repetition pending.
        timer.schedule(2, 1.0, [&] { ++fired; });
    }
    v.advance(10);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(v.loop.pendingTimers(), 0u);
}

TEST(ActivityTimer, UptimeStandsStillWhileAsleep) {
    VirtualLoop v;
    base::ActivityTimer timer(v.clock);
    int fired = 0;
    timer.schedule(10, [&] { ++fired; });
    // These 3600 s asleep do not count towards the 10 s delay; only the 9 + 1 s awake do.
    v.time->advanceAsleep(3600);
    v.advance(9);
    EXPECT_EQ(fired, 0);
    v.advance(1);
    EXPECT_EQ(fired, 1);
}

}  // namespace
