#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include "Base/MainLoop.hpp"
#include "Base/Task.hpp"

namespace base {

// Where one facility's blocking calls run: one job at a time, in the order submitted.
class SerialWork {
public:
    using Job = std::move_only_function<void()>;

    virtual ~SerialWork() = default;
    virtual void submit(Job job) = 0;
};

// A thread of its own. Destruction lets the jobs already submitted run, then joins, so that
// work that puts a field back in order is not cut off at shutdown.
class WorkerThread final : public SerialWork {
public:
    WorkerThread();
    ~WorkerThread() override;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    void submit(Job job) override;
    bool isCurrentThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void run();

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

// Runs each job at once on the caller's thread: for tests on virtual time, where the answer
// still arrives on a later turn of the loop, as from a real worker.
class InlineWork final : public SerialWork {
public:
    void submit(Job job) override { job(); }
};

// Runs `job` on `work` and hands its result to `done` on the loop. The job's closure is gone
// from the worker before `done` runs, so whatever `done` owns is released on the loop.
template <class Job, class Done>
void runThenPost(SerialWork& work, MainLoop& loop, Job job, Done done) {
    work.submit([executor = loop.executor(), job = std::move(job), done = std::move(done)]() mutable {
        auto result = job();
        asio::post(executor, [done = std::move(done), result = std::move(result)]() mutable {
            done(std::move(result));
        });
    });
}

// The awaitable form: the coroutine waits on the loop while `job` runs on `work`, and resumes
// on the loop with the result.
template <class Result>
Awaitable<Result> runOn(SerialWork& work, MainLoop& loop, std::move_only_function<Result()> job) {
    auto result = co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result)>(
        [&work, &loop, &job](auto handler) {
            runThenPost(work, loop, std::move(job), [handler = std::move(handler)](Result value) mutable {
                std::move(handler)(std::move(value));
            });
        },
        asio::use_awaitable);
    co_return result;
}

// g++ 12 destroys a closure passed as a temporary in a co_await expression twice; one that
// captures only pointers, references and plain values survives that, so only those are taken.
template <class Job>
Awaitable<std::invoke_result_t<Job&>> runOn(SerialWork& work, MainLoop& loop, Job job) {
    static_assert(std::is_trivially_destructible_v<Job>,
                  "capture by reference what the job needs from the coroutine's frame");
    // Through a function object, so that the waiting frame holds no type of the caller's.
    return runOn<std::invoke_result_t<Job&>>(
        work, loop, std::move_only_function<std::invoke_result_t<Job&>()>(std::move(job)));
}

}  // namespace base
