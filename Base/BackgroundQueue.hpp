#pragma once

#include <boost/asio/thread_pool.hpp>

#include <functional>

#include "Base/MainLoop.hpp"

namespace base {

// Where blocking system work runs (child processes, audio server calls, the session bus, X
// input), so that the main loop never waits for it. Work reports back by posting to the loop.
class BackgroundQueue {
public:
    virtual ~BackgroundQueue() = default;
    virtual void submit(std::function<void()> work) = 0;
};

// Worker threads of their own; one thread makes a serial queue. Destruction waits for the work
// already submitted.
class ThreadPoolQueue final : public BackgroundQueue {
public:
    explicit ThreadPoolQueue(std::size_t threads) : pool_(threads) {}
    ~ThreadPoolQueue() override { pool_.join(); }

    void submit(std::function<void()> work) override;

private:
    boost::asio::thread_pool pool_;
};

// Runs `check` on the main loop and waits for its answer: at once when called from a handler of
// the loop, otherwise by posting to the loop; false when the loop does not answer within 3 s.
bool askOnMainLoop(MainLoop& loop, const std::function<bool()>& check);

}  // namespace base
