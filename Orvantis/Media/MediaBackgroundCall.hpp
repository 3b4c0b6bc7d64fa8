#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>

#include "Base/BackgroundQueue.hpp"
#include "Base/MainLoop.hpp"
#include "Base/Task.hpp"

namespace orvanta {

// Runs blocking `work` on `queue` and resumes the awaiting coroutine on its own executor with the
// result. With a `timeout` (seconds of uptime on `loop`), a call that has not answered by then
// resumes with none and its late result is dropped, so that a hung peer bounds the wait.
template <class T>
base::Awaitable<std::optional<T>> backgroundCall(base::BackgroundQueue& queue, base::MainLoop& loop,
                                                 std::function<T()> work,
                                                 std::optional<double> timeout = std::nullopt) {
    return base::asio::async_initiate<decltype(base::asio::use_awaitable), void(std::optional<T>)>(
        [&queue, &loop, timeout](auto handler, std::function<T()> work) {
            using Handler = decltype(handler);
            struct State {
                std::optional<Handler> handler;
                base::TimerId timer = 0;
            };
            auto state = std::make_shared<State>();
            state->handler.emplace(std::move(handler));
            auto executor = base::asio::get_associated_executor(*state->handler, loop.executor());
            auto resume = [state, &loop, executor](std::optional<T> value) {
                if (!state->handler) return;
                auto done = std::move(*state->handler);
                state->handler.reset();
                if (state->timer) loop.cancel(state->timer);
                base::asio::post(executor, [done = std::move(done), value = std::move(value)]() mutable {
                    done(std::move(value));
                });
            };
            if (timeout) {
                state->timer = loop.callAfter(*timeout, [resume] { resume(std::nullopt); });
            }
            queue.submit([work = std::move(work), resume, &loop]() mutable {
                auto value = work();
                loop.post([resume, value = std::move(value)]() mutable { resume(std::move(value)); });
            });
        },
        base::asio::use_awaitable, std::move(work));
}

}  // namespace orvanta

namespace orvanta {

// Starts callback-style work and resumes the awaiting coroutine, on its own executor, with the
// one value the callback delivers. The callback must be called exactly once.
template <class T>
base::Awaitable<T> callbackResult(std::function<void(std::function<void(T)>)> start) {
    return base::asio::async_initiate<decltype(base::asio::use_awaitable), void(T)>(
        [](auto handler, std::function<void(std::function<void(T)>)> start) {
            using Handler = decltype(handler);
            auto shared = std::make_shared<std::optional<Handler>>(std::move(handler));
            start([shared](T value) {
                if (!shared->has_value()) return;
                auto done = std::move(**shared);
                shared->reset();
                auto executor = base::asio::get_associated_executor(done);
                base::asio::post(executor, [done = std::move(done), value = std::move(value)]() mutable {
                    done(std::move(value));
                });
            });
        },
        base::asio::use_awaitable, std::move(start));
}

}  // namespace orvanta
