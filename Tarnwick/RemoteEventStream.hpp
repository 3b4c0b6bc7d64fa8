#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "Base/Task.hpp"
#include "Tarnwick/RemoteHostValues.hpp"

namespace tarnwick {

// The remote host's events on their way to the one consumer: bounded, keeping the oldest. The
// host produces on its own loop, the application consumes on the main loop.
class RemoteEventStream {
public:
    static constexpr std::size_t capacity = 512;

    enum class Offer { taken, full, finished };

    Offer offer(AppleTVRemoteEvent event);
    // No event is taken after this; the consumer reads what is buffered and then the end.
    void finish();
    bool isFinished() const;
    std::size_t bufferedCount() const;

    // The next buffered event without waiting.
    std::optional<AppleTVRemoteEvent> tryTake();

    // The next event, or none once the stream has ended. Resumes on the caller's executor; a
    // cancelled wait resumes with none and takes nothing.
    base::Awaitable<std::optional<AppleTVRemoteEvent>> next();

private:
    using Waker = std::function<void(std::optional<AppleTVRemoteEvent>)>;

    void wakeLocked(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::deque<AppleTVRemoteEvent> events_;
    bool finished_ = false;
    std::shared_ptr<Waker> waiter_;
};

}  // namespace tarnwick
