/*
 * Tests the main loop and the coroutine tasks that run on it. Most tests use a virtual loop:
 * advance() moves its clock and runs the timers that fall due, and poll() runs work that is ready.
 * Two tests use a real loop instead, which blocks in run() until a callback stops it. Tasks are
 * spawned onto the loop, start only when it runs, and learn of a cancellation through the result
 * of their sleep.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Base/MainLoop.hpp"
#include "Base/Task.hpp"
#include "Support/VirtualLoop.hpp"

namespace {

using testsupport::VirtualLoop;

TEST(MainLoop, VirtualTimersRunInDeadlineOrderAndSeeTheirOwnDeadline) {
    VirtualLoop v;
    // Times are taken relative to this reading, so the test does not depend on where the virtual
    // clock starts.
    const double start = v.time->uptime();
    std::vector<std::pair<int, double>> ran;
    v.loop.callAfter(3, [&] { ran.emplace_back(3, v.time->uptime() - start); });
    v.loop.callAfter(1, [&] {
        ran.emplace_back(1, v.time->uptime() - start);
        // Work made ready by a timer runs before later timers.
        v.loop.post([&] { ran.emplace_back(10, v.time->uptime() - start); });
        // Scheduled while the clock stands at 1, so it is due at 2 and overtakes the timer set
        // earlier for 3, all within one advance.
        v.loop.callAfter(1, [&] { ran.emplace_back(2, v.time->uptime() - start); });
    });
    v.advance(10);
    EXPECT_EQ(ran, (std::vector<std::pair<int, double>>{{1, 1}, {10, 1}, {2, 2}, {3, 3}}));
    EXPECT_DOUBLE_EQ(v.time->uptime() - start, 10);
}

TEST(MainLoop, TimersDueAtTheSameInstantRunInSchedulingOrder) {
    VirtualLoop v;
    std::vector<int> ran;
    for (int i = 0; i < 5; ++i) v.loop.callAfter(1, [&ran, i] { ran.push_back(i); });
    v.advance(1);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(MainLoop, CancelledTimerDoesNotRun) {
    VirtualLoop v;
    int ran = 0;
    const auto id = v.loop.callAfter(1, [&] { ++ran; });
    EXPECT_TRUE(v.loop.cancel(id));
    EXPECT_FALSE(v.loop.cancel(id));
    v.advance(2);
    EXPECT_EQ(ran, 0);
}

TEST(MainLoop, RealTimersFireOnMonotonicTime) {
    base::MainLoop loop;
    std::vector<int> ran;
    // Absolute deadlines from one reading, so a slow machine cannot reorder them.
    const double now = loop.time().uptime();
    loop.callAt(now + 0.02, [&] { ran.push_back(2); });
    loop.callAt(now + 0.01, [&] { ran.push_back(1); });
    // Due after the other two, so both have run by the time the loop stops.
    loop.callAt(now + 0.03, [&] { loop.stop(); });
    loop.run();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(MainLoop, PostFromAnotherThreadRunsOnTheLoop) {
    base::MainLoop loop;
    std::atomic<std::thread::id> ranOn{};
    std::thread other([&] {
        loop.post([&] {
            ranOn = std::this_thread::get_id();
            loop.stop();
        });
    });
    // Blocks until the posted callback calls stop(). The post may come before or after the loop
    // starts, and either order must work.
    loop.run();
    other.join();
    EXPECT_EQ(ranOn.load(), std::this_thread::get_id());
}

TEST(Task, SleepsOnUptimeAndCanBeCancelled) {
    VirtualLoop v;
    std::vector<std::string> events;
    auto task = base::spawn(v.loop, [&]() -> base::Awaitable<void> {
        events.push_back("start");
        if (!co_await base::sleepFor(v.loop, 5)) {
            events.push_back("cancelled");
            co_return;
        }
        events.push_back("woke");
        const bool slept = co_await base::sleepFor(v.loop, 100);
        events.push_back(slept ? "woke again" : "cancelled");
    });
    EXPECT_TRUE(events.empty());  // never starts inline
    // Just short of the 5-second sleep, so the task has started but not woken.
    v.advance(4.9);
    EXPECT_EQ(events, (std::vector<std::string>{"start"}));
    v.advance(0.1);
    EXPECT_EQ(events, (std::vector<std::string>{"start", "woke"}));
    v.advance(50);
    // Cancelled 50 seconds into a sleep of 100. The task sees it only when the loop next runs,
    // where the sleep returns false, and its timer must not stay behind.
    task.cancel();
    v.poll();
    EXPECT_EQ(events, (std::vector<std::string>{"start", "woke", "cancelled"}));
    EXPECT_FALSE(task.isRunning());
    EXPECT_TRUE(task.wasCancelled());
    EXPECT_EQ(v.loop.pendingTimers(), 0u);
}

TEST(Task, CancelledBeforeFirstWaitNeverSleeps) {
    VirtualLoop v;
    bool slept = false;
    auto task =
        base::spawn(v.loop, [&]() -> base::Awaitable<void> { slept = co_await base::sleepFor(v.loop, 10); });
    task.cancel();
    v.poll();
    // Goes past the 10 seconds the sleep would have taken, so a timer left behind would have
    // fired.
    v.advance(20);
    EXPECT_FALSE(slept);
    EXPECT_EQ(v.loop.pendingTimers(), 0u);
}

TEST(Task, ExceptionEndsTaskWithoutEscaping) {
    VirtualLoop v;
    auto task = base::spawn(v.loop, []() -> base::Awaitable<void> {
        throw std::runtime_error("boom");
        // Never reached, but its presence makes the lambda a coroutine. Without it, the exception
        // would be thrown from a plain function call.
        co_return;
    });
    v.poll();
    EXPECT_FALSE(task.isRunning());
}

}  // namespace

namespace {

TEST(Task, CancelledBeforeItStartsNeverRunsItsBody) {
    // A task cancelled in the same turn it was spawned must not throw out of the loop, nor do
    // anything its body does before its first wait.
    testsupport::VirtualLoop v;
    int ran = 0;
    auto body = [&]() -> base::Awaitable<void> {
        ++ran;
        // Both expectations would hold in a cancelled body that did run, so it is the count of 0
        // below that proves it never started.
        EXPECT_TRUE(co_await base::isCancelled());
        EXPECT_FALSE(co_await base::sleepFor(v.loop, 1));
    };
    auto task = base::spawn(v.loop, body);
    task.cancel();
    EXPECT_NO_THROW(v.poll());
    EXPECT_EQ(ran, 0);
    EXPECT_FALSE(task.isRunning());
}

}  // namespace
