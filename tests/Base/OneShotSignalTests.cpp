/*
 * Checks a signal that coroutines wait on and that is finished once with a bool. Each test spawns
 * waiters on a virtual loop, polls so they can run, acts on the signal or a task, then polls again
 * before reading results. An empty optional means that waiter has not resumed yet.
 */
#include "Base/OneShotSignal.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "Support/VirtualLoop.hpp"

namespace {

// Waits on the signal while owning `held`, as a coroutine frame owns what it works on.
base::Awaitable<void> waitHolding(std::shared_ptr<base::OneShotSignal> signal, std::shared_ptr<int> held,
                                  std::optional<bool>& result) {
    result = co_await base::OneShotSignal::wait(std::move(signal));
    held.reset();
}

TEST(OneShotSignal, EveryWaiterHearsTheFirstFinishOnly) {
    testsupport::VirtualLoop v;
    auto signal = std::make_shared<base::OneShotSignal>();
    std::optional<bool> first, second, late;
    base::spawn(v.loop, waitHolding(signal, nullptr, first));
    base::spawn(v.loop, waitHolding(signal, nullptr, second));
    v.poll();
    signal->finish(true);
    // No poll separates the two calls, so a signal that kept the latest value would hand false to
    // both waiters.
    signal->finish(false);
    v.poll();
    EXPECT_EQ(first, true);
    EXPECT_EQ(second, true);
    base::spawn(v.loop, waitHolding(signal, nullptr, late));
    v.poll();
    EXPECT_EQ(late, true);
}

TEST(OneShotSignal, ACancelledWaiterResumesWithFalseAndTheSignalKeepsNothingOfIt) {
    testsupport::VirtualLoop v;
    auto signal = std::make_shared<base::OneShotSignal>();
    auto held = std::make_shared<int>(1);
    const std::weak_ptr<int> watch = held;
    std::optional<bool> cancelled, other;
    // The move leaves the coroutine as sole owner of the int, so an expired `watch` proves that
    // its share is gone.
    auto task = base::spawn(v.loop, waitHolding(signal, std::move(held), cancelled));
    base::spawn(v.loop, waitHolding(signal, nullptr, other));
    v.poll();

    task.cancel();
    v.poll();
    EXPECT_EQ(cancelled, false);
    EXPECT_TRUE(watch.expired()) << "a signal that never finishes must not keep the waiter alive";
    EXPECT_FALSE(other);

    signal->finish(true);
    v.poll();
    EXPECT_EQ(other, true);
}

}  // namespace
