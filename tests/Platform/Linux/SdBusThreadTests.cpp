// The thread that serves bus connections: posted work, waking from its wait, a broken connection.
#include "Platform/Linux/SdBusThread.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::SdBusThread;

// A client connection whose far end the test holds; closing that end breaks the connection.
struct PairedBus {
    // Stays null when the connection could not be set up, which a test has to check before serving
    // it.
    sd_bus* bus = nullptr;
    int farEnd = -1;

    PairedBus() {
        int ends[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        farEnd = ends[1];
        if (sd_bus_new(&bus) < 0 || sd_bus_set_fd(bus, ends[0], ends[0]) < 0 || sd_bus_start(bus) < 0) {
            ::close(ends[0]);
            bus = sd_bus_unref(bus);
        }
    }
    // sd-bus accepts a null bus here, so a failed setup needs no special case. The far end is
    // closed only if breakConnection() has not done so.
    ~PairedBus() {
        sd_bus_close_unref(bus);
        if (farEnd >= 0) ::close(farEnd);
    }
    // Leaves -1 behind so that the destructor does not close the number again, when it might
    // already belong to another descriptor.
    void breakConnection() { ::close(std::exchange(farEnd, -1)); }
};

TEST(SdBusThread, RunsPostedWorkInOrderOnItsThreadAndStopsWhileWaiting) {
    SdBusThread thread;
    std::promise<std::thread::id> serving;
    ASSERT_TRUE(thread.start([&] {
        // The identity is handed over before serve(), which does not return until the thread is
        // stopped.
        serving.set_value(std::this_thread::get_id());
        thread.serve({nullptr}, [](sd_bus*, int) { return SdBusThread::AfterLoss::stop; });
    }));
    auto servingId = serving.get_future();
    // Waiting with a limit turns a thread that never starts into a failed test instead of a hang.
    ASSERT_EQ(servingId.wait_for(5s), std::future_status::ready);
    const auto busThread = servingId.get();
    EXPECT_NE(busThread, std::this_thread::get_id());

    // The thread sleeps with nothing to serve; each post wakes it.
    std::vector<int> ran;
    std::promise<void> done;
    for (int step = 0; step < 3; ++step) {
        // `step` is copied because the loop has moved on by the time the work runs; the rest is
        // captured by reference and outlives it.
        thread.post([&, step] {
            EXPECT_EQ(std::this_thread::get_id(), busThread);
            ran.push_back(step);
            // The last step reports for all three, which is enough only because work runs in the
            // order posted.
            if (step == 2) done.set_value();
        });
    }
    ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));

    thread.stop();
    EXPECT_FALSE(thread.isRunning());
    thread.post([] { ADD_FAILURE() << "work posted after stopping never runs"; });
    // Stopping a second time must do nothing.
    thread.stop();
}

TEST(SdBusThread, ABrokenConnectionGoesToTheLossHandlerOnce) {
    for (const auto after : {SdBusThread::AfterLoss::stop, SdBusThread::AfterLoss::serveTheOthers}) {
        // Declared before `thread`, so the connection outlives the thread that serves it.
        PairedBus paired;
        ASSERT_NE(paired.bus, nullptr);
        SdBusThread thread;
        std::vector<sd_bus*> lost;
        std::promise<void> handled;
        std::promise<void> ended;
        ASSERT_TRUE(thread.start([&] {
            thread.serve({paired.bus}, [&](sd_bus* bus, int error) {
                EXPECT_LT(error, 0);
                lost.push_back(bus);
                // A promise can be set only once, so a second call for the same loss would throw
                // here.
                handled.set_value();
                return after;
            });
            // Reached only when serve() returns, which is how the test tells "stop" from
            // "serveTheOthers".
            ended.set_value();
        }));
        paired.breakConnection();
        ASSERT_EQ(handled.get_future().wait_for(5s), std::future_status::ready);
        auto endedFuture = ended.get_future();
        if (after == SdBusThread::AfterLoss::stop) {
            EXPECT_EQ(endedFuture.wait_for(5s), std::future_status::ready);
        } else {
            // The thread goes on without the connection: work still runs until it is stopped.
            std::promise<void> ran;
            thread.post([&] { ran.set_value(); });
            EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
            // The posted work has already run, so a look without waiting is enough to see that
            // serve() has not returned.
            EXPECT_EQ(endedFuture.wait_for(0s), std::future_status::timeout);
        }
        thread.stop();
        // Compared after stopping, so that a late second report would be counted too.
        EXPECT_EQ(lost, std::vector<sd_bus*>{paired.bus});
    }
}

}  // namespace
