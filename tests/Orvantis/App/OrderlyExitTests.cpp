#include "Orvantis/App/OrderlyExit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using orvanta::OrderlyExit;

// Held work ended from a thread of its own, as the TV remote's runtime is ended when its last
// holder is on its own loop: main's last wait returns only once that thread has finished, and
// gives up when the work is still held at its limit.
TEST(OrderlyExitLastWork, WaitsForHeldWorkAndJoinsTheThreadThatEndsIt) {
    std::atomic<bool> finished{false};
    std::promise<void> release;
    auto hold = std::make_shared<OrderlyExit::Hold>();
    std::thread holder([&finished, hold = std::move(hold), released = release.get_future()]() mutable {
        released.wait();
        OrderlyExit::runBeforeReturn([&finished, hold = std::move(hold)]() mutable {
            hold.reset();
            std::this_thread::sleep_for(20ms);
            finished = true;
        });
    });
    EXPECT_FALSE(OrderlyExit::awaitLastWork(0ms)) << "the work is still held";
    release.set_value();
    EXPECT_TRUE(OrderlyExit::awaitLastWork(30s));
    EXPECT_TRUE(finished) << "the thread that ended the work was joined";
    holder.join();
}

}  // namespace
