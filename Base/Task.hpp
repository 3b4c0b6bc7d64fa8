#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <concepts>
#include <memory>
#include <optional>

#include "Base/MainLoop.hpp"

namespace base {

template <typename T = void>
using Awaitable = asio::awaitable<T>;

// A cancellable coroutine started on the main loop. Dropping the handle does not cancel the
// coroutine; `cancel` does (terminal cancellation reaches every wait inside it).
class Task {
public:
    Task() = default;

    void cancel();
    bool isRunning() const { return state_ && !state_->finished; }
    bool wasCancelled() const { return state_ && state_->cancelled; }
    explicit operator bool() const { return state_ != nullptr; }

    // Shared between the handle and the running coroutine.
    struct State {
        asio::cancellation_signal signal;
        bool started = false;
        bool finished = false;
        bool cancelled = false;
    };

private:
    friend Task spawn(MainLoop& loop, Awaitable<void> body);
    std::shared_ptr<State> state_;
};

// Starts `body` on the main loop (it begins on a later turn, never inline).
Task spawn(MainLoop& loop, Awaitable<void> body);

// Starts the coroutine that `makeBody()` returns, keeping the callable (and so a lambda's
// captures) alive in the task for as long as the coroutine runs. Prefer this for lambdas: a
// coroutine lambda called as a temporary would leave its captures dangling.
template <typename F>
requires std::invocable<F&> Task spawn(MainLoop& loop, F makeBody) {
    return spawn(loop, [](F body) -> Awaitable<void> { co_await body(); }(std::move(makeBody)));
}

// True when the current coroutine has been asked to stop.
Awaitable<bool> isCancelled();

namespace detail {

template <typename Handler>
struct SleepOperation : std::enable_shared_from_this<SleepOperation<Handler>> {
    SleepOperation(MainLoop& loop, Handler handler) : loop(loop), handler(std::move(handler)) {}

    void complete(boost::system::error_code error) {
        if (!handler) return;
        auto slot = asio::get_associated_cancellation_slot(*handler);
        if (slot.is_connected()) slot.clear();
        auto done = std::move(*handler);
        handler.reset();
        auto executor = asio::get_associated_executor(done, loop.executor());
        asio::post(executor, [done = std::move(done), error]() mutable { done(error); });
    }

    MainLoop& loop;
    std::optional<Handler> handler;
    TimerId timer = 0;
};

}  // namespace detail

// Waits until system uptime reaches `uptimeDeadline`. Completes with operation_aborted when the
// waiting coroutine is cancelled first.
template <typename Token>
auto asyncSleepUntil(MainLoop& loop, double uptimeDeadline, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code)>(
        [&loop, uptimeDeadline](auto handler) {
            using Handler = decltype(handler);
            auto operation = std::make_shared<detail::SleepOperation<Handler>>(loop, std::move(handler));
            operation->timer = loop.callAt(uptimeDeadline, [operation] { operation->complete({}); });
            auto slot = asio::get_associated_cancellation_slot(*operation->handler);
            if (slot.is_connected()) {
                slot.assign([weak = std::weak_ptr(operation)](asio::cancellation_type type) {
                    if (type == asio::cancellation_type::none) return;
                    if (auto op = weak.lock()) {
                        op->loop.cancel(op->timer);
                        op->complete(asio::error::operation_aborted);
                    }
                });
            }
        },
        token);
}

// Sleeps on system uptime. Returns false when the sleep ended by cancellation.
Awaitable<bool> sleepFor(MainLoop& loop, double seconds);
Awaitable<bool> sleepUntil(MainLoop& loop, double uptimeDeadline);

}  // namespace base
