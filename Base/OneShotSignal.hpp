#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <vector>

#include "Base/Task.hpp"

namespace base {

// Lets coroutines on the main loop wait for one piece of work to end, and learn one Boolean
// about how it ended. Only the first `finish` counts.
class OneShotSignal {
public:
    bool finished() const { return finished_; }
    bool value() const { return value_; }

    void finish(bool value = true) {
        if (finished_) return;
        finished_ = true;
        value_ = value;
        auto waiters = std::move(waiters_);
        for (auto& waiter : waiters) waiter();
    }

    // Resumes the caller on its own executor once the signal has finished, with its value.
    static Awaitable<bool> wait(std::shared_ptr<OneShotSignal> signal) {
        return asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
            [](auto handler, std::shared_ptr<OneShotSignal> signal) {
                auto shared = std::make_shared<decltype(handler)>(std::move(handler));
                auto resume = [shared, signal] {
                    auto executor = asio::get_associated_executor(*shared);
                    asio::post(executor, [shared, value = signal->value_] { (*shared)(value); });
                };
                if (signal->finished_) {
                    resume();
                } else {
                    signal->waiters_.push_back(std::move(resume));
                }
            },
            asio::use_awaitable, std::move(signal));
    }

private:
    bool finished_ = false;
    bool value_ = false;
    std::vector<std::function<void()>> waiters_;
};

}  // namespace base
