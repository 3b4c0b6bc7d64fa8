#include "Base/Task.hpp"

#include <cmath>
#include <exception>

#include "Base/Log.hpp"

namespace base {

void Task::cancel() {
    if (!state_ || state_->finished) return;
    state_->cancelled = true;
    state_->signal.emit(asio::cancellation_type::all);
}

Task spawn(MainLoop& loop, Awaitable<void> body) {
    Task task;
    task.state_ = std::make_shared<Task::State>();
    auto state = task.state_;
    asio::co_spawn(loop.executor(), std::move(body),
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
