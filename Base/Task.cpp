#include "Base/Task.hpp"

#include <cmath>
#include <exception>

#include "Base/Log.hpp"

namespace base {

void Task::cancel() {
    if (!state_ || state_->finished || state_->cancelled) return;
    state_->cancelled = true;
    // Before the coroutine has started, asio's spawn entry point would throw the cancellation out
    // of the loop; the coroutine passes it on itself once it runs.
    if (state_->started) state_->signal.emit(asio::cancellation_type::all);
}

namespace {

Awaitable<void> runTask(std::shared_ptr<Task::State> state, Awaitable<void> body) {
    // Cancellation is reported by the waits themselves (a sleep returns false); left on, asio
    // would also throw it from its own bookkeeping after the body ends, out of the loop.
    co_await asio::this_coro::throw_if_cancelled(false);
    state->started = true;
    // Cancelled before it began: the body never runs, so nothing it would do before its first
    // wait (start a server, write a file) happens after its owner has called it off.
    if (state->cancelled) co_return;
    co_await std::move(body);
}

}  // namespace

Task spawn(MainLoop& loop, Awaitable<void> body) {
    Task task;
    task.state_ = std::make_shared<Task::State>();
    auto state = task.state_;
    asio::co_spawn(loop.executor(), runTask(state, std::move(body)),
                   asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr failure) {
                       state->finished = true;
                       if (!failure) return;
                       try {
                           std::rethrow_exception(failure);
                       } catch (const std::exception& error) {
                           Logger("org.velmark.orvanta", "task")
                               .error("task ended with an exception: {}", pub(error.what()));
                       } catch (...) {
                           Logger("org.velmark.orvanta", "task").error("task ended with an exception");
                       }
                   }));
    return task;
}

Awaitable<bool> isCancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

Awaitable<bool> sleepUntil(MainLoop& loop, double uptimeDeadline) {
    if (co_await isCancelled()) co_return false;
    auto [error] = co_await asyncSleepUntil(loop, uptimeDeadline, asio::as_tuple(asio::use_awaitable));
    co_return !error;
}

Awaitable<bool> sleepFor(MainLoop& loop, double seconds) {
    if (std::isnan(seconds) || seconds < 0) seconds = 0;
    co_return co_await sleepUntil(loop, loop.time().uptime() + seconds);
}

}  // namespace base
