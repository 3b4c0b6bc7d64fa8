// Blocking jobs on a thread of their own, with the answers coming back on the loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "Base/WorkerThread.hpp"
#include "Support/LoopTurning.hpp"

namespace base {
namespace {

// Turns the loop until `done` holds, for at most a few real seconds.
template <class Done>
bool turnUntil(MainLoop& loop, Done done) {
    // The condition is tried first, so the loop is not turned when it already holds. A false
    // result means the time ran out.
    return done() ||
           testsupport::turnLoopUntil(loop, done, std::chrono::seconds(5), std::chrono::milliseconds(1));
}

TEST(WorkerThreadTests, JobsRunInOrderOnOneOtherThreadAndAnswerOnTheLoop) {
    MainLoop loop;
    WorkerThread worker;
    const auto loopThread = std::this_thread::get_id();
    std::vector<int> order;
    std::vector<std::thread::id> jobThreads;
    std::vector<bool> answeredOnLoop;
    for (int index = 0; index < 5; ++index) {
        // The job takes `index` by value because it may run after this iteration has ended.
        runThenPost(
            worker, loop,
            [index, &jobThreads] {
                // Written on the worker without a lock. The test reads the vector only after all
                // five answers have arrived, when no job is left to write to it.
                jobThreads.push_back(std::this_thread::get_id());
                return index;
            },
            [&](int value) {
                order.push_back(value);
                answeredOnLoop.push_back(std::this_thread::get_id() == loopThread);
            });
    }
    // Must stop the test on failure, since the checks below would otherwise read `jobThreads`
    // while a job might still append to it.
    ASSERT_TRUE(turnUntil(loop, [&] { return order.size() == 5; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(answeredOnLoop, std::vector<bool>(5, true));
    for (const auto id : jobThreads) {
        EXPECT_NE(id, loopThread);
        EXPECT_EQ(id, jobThreads.front());
    }
}

TEST(WorkerThreadTests, AnAwaitingCoroutineResumesOnTheLoopWhileTheLoopKeepsTurning) {
    MainLoop loop;
    WorkerThread worker;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::optional<std::string> answer;
    bool resumedOnLoop = false;
    const auto loopThread = std::this_thread::get_id();
    spawn(loop, [&]() -> Awaitable<void> {
        auto text = co_await runOn(worker, loop, [&released] {
            // Keeps the worker blocked until the test sets the promise, so the answer cannot
            // arrive early.
            released.wait();
            return std::string("read");
        });
        resumedOnLoop = std::this_thread::get_id() == loopThread;
        answer = std::move(text);
    });
    // The job blocks, yet other work of the loop still runs.
    bool other = false;
    loop.post([&] { other = true; });
    ASSERT_TRUE(turnUntil(loop, [&] { return other; }));
    // The posted callback has run while the job is still blocked, so waiting for the job did not
    // hold up the loop.
    EXPECT_FALSE(answer);
    release.set_value();
    ASSERT_TRUE(turnUntil(loop, [&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, "read");
    EXPECT_TRUE(resumedOnLoop);
}

TEST(WorkerThreadTests, DestructionRunsTheJobsAlreadySubmitted) {
    std::atomic<int> ran{0};
    {
        WorkerThread worker;
        for (int index = 0; index < 20; ++index) {
            worker.submit([&ran] {
                // Slows the jobs down so that some are likely still queued when destruction
                // begins.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                ++ran;
            });
        }
    }
    EXPECT_EQ(ran.load(), 20);
}

}  // namespace
}  // namespace base
