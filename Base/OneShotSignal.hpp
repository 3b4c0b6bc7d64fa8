#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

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
        auto waiters = std::exchange(waiters_, {});
        for (auto& [id, waiter] : waiters) waiter(value, false);
    }

    // Resumes the caller on its own executor once the signal has finished, with its value. A
    // waiting coroutine that is cancelled resumes at once with false and is forgotten here, so a
    // signal that never finishes holds nothing of it (its frame, what the frame owns).
    static Awaitable<bool> wait(std::shared_ptr<OneShotSignal> signal) {
        return asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
            [](auto handler, std::shared_ptr<OneShotSignal> signal) {
                auto shared = std::make_shared<std::optional<decltype(handler)>>(std::move(handler));
                // Runs at most once, whichever comes first: the finish or the cancellation.
                auto resume = [shared](bool value, bool cancelled) {
                    if (!shared->has_value()) return;
                    auto done = std::move(**shared);
                    shared->reset();
                    // The cancellation handler is running when cancelled, so it stays in its slot.
                    auto slot = asio::get_associated_cancellation_slot(done);
                    if (!cancelled && slot.is_connected()) slot.clear();
                    auto executor = asio::get_associated_executor(done);
                    asio::post(executor, [done = std::move(done), value]() mutable { done(value); });
                };
                if (signal->finished_) {
                    resume(signal->value_, false);
                    return;
                }
                const auto id = signal->nextWaiter_++;
                signal->waiters_.emplace(id, resume);
                auto slot = asio::get_associated_cancellation_slot(**shared);
                if (slot.is_connected()) {
                    slot.assign([weak = std::weak_ptr(signal), id, resume](asio::cancellation_type type) {
                        if (type == asio::cancellation_type::none) return;
                        if (auto held = weak.lock()) held->waiters_.erase(id);
                        resume(false, true);
                    });
                }
            },
            asio::use_awaitable, std::move(signal));
    }

private:
    bool finished_ = false;
    bool value_ = false;
    std::uint64_t nextWaiter_ = 0;
    std::map<std::uint64_t, std::function<void(bool value, bool cancelled)>> waiters_;
};

}  // namespace base
