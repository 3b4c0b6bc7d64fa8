#pragma once

// Hopping onto the host's loop and back; only the server's own sources include this.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Tarnwick/AppleTVRemoteServer.hpp"

namespace tarnwick {

// The body is a coroutine of the server not yet started; it starts on the host's loop. The caller
// keeps the server alive while it waits.
template <typename T>
base::Awaitable<T> AppleTVRemoteServer::onActor(base::Awaitable<T> body) {
    return boost::asio::co_spawn(loop().executor(), std::move(body), boost::asio::use_awaitable);
}

// Lets every other piece of work queued on the loop run before the caller goes on.
inline base::Awaitable<void> yieldTurn() {
    auto executor = co_await boost::asio::this_coro::executor;
    co_await boost::asio::post(executor, boost::asio::use_awaitable);
}

}  // namespace tarnwick
