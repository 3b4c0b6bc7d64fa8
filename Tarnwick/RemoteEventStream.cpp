/*
 * Passes events from a producer to one consumer through a bounded queue guarded by a mutex. An
 * event goes into the buffer first and, if next() is already suspended, straight out again through
 * the stored waiter. A waiter is stored only while the buffer is empty and the stream unfinished,
 * which keeps events in order. After finish(), buffered events are still handed out before the end
 * shows as none.
 */
#include "Tarnwick/RemoteEventStream.hpp"

namespace tarnwick {

namespace asio = boost::asio;

RemoteEventStream::Offer RemoteEventStream::offer(AppleTVRemoteEvent event) {
    std::unique_lock lock(mutex_);
    if (finished_) return Offer::finished;
    if (events_.size() >= capacity) return Offer::full;
    events_.push_back(std::move(event));
    wakeLocked(lock);
    return Offer::taken;
}

void RemoteEventStream::finish() {
    std::unique_lock lock(mutex_);
    if (finished_) return;
    finished_ = true;
    wakeLocked(lock);
}

bool RemoteEventStream::isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

std::size_t RemoteEventStream::bufferedCount() const {
    std::lock_guard lock(mutex_);
    return events_.size();
}

std::optional<AppleTVRemoteEvent> RemoteEventStream::tryTake() {
    std::lock_guard lock(mutex_);
    if (events_.empty()) return std::nullopt;
    auto event = std::move(events_.front());
    events_.pop_front();
    return event;
}

// Call with the lock held; if it wakes someone it returns with the lock released, so callers must
// not touch shared state afterwards.
void RemoteEventStream::wakeLocked(std::unique_lock<std::mutex>& lock) {
    if (!waiter_) return;
    std::optional<AppleTVRemoteEvent> value;
    if (!events_.empty()) {
        value = std::move(events_.front());
        events_.pop_front();
    } else if (!finished_) {
        // Nothing to deliver and no end to report, so the waiter stays.
        return;
    }
    auto waiter = std::move(waiter_);
    waiter_.reset();
    lock.unlock();
    (*waiter)(std::move(value));
}

// There is room for one waiter, so a second next() must not start while one is pending.
base::Awaitable<std::optional<AppleTVRemoteEvent>> RemoteEventStream::next() {
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<AppleTVRemoteEvent>)>(
        [this](auto handler) {
            using Handler = decltype(handler);
            // Shared because std::function needs a copyable callable and the handler can only be
            // moved.
            auto held = std::make_shared<std::optional<Handler>>(std::move(handler));
            auto resumed = std::make_shared<std::once_flag>();
            auto resume = std::make_shared<Waker>([held, resumed](std::optional<AppleTVRemoteEvent> value) {
                // An event and a cancellation can both reach the waker, but a handler may be
                // completed only once.
                std::call_once(*resumed, [&] {
                    auto done = std::move(**held);
                    held->reset();
                    auto executor = asio::get_associated_executor(done);
                    // Posted so the consumer resumes on its own executor, not inside the
                    // producer's offer() or finish().
                    asio::post(executor, [done = std::move(done), value = std::move(value)]() mutable {
                        auto slot = asio::get_associated_cancellation_slot(done);
                        if (slot.is_connected()) slot.clear();
                        done(std::move(value));
                    });
                });
            });
            // Read before the waiter is published, since a producer may then move the handler out
            // of held.
            auto slot = asio::get_associated_cancellation_slot(**held);
            std::unique_lock lock(mutex_);
            if (!events_.empty() || finished_) {
                std::optional<AppleTVRemoteEvent> value;
                if (!events_.empty()) {
                    value = std::move(events_.front());
                    events_.pop_front();
                }
                lock.unlock();
                (*resume)(std::move(value));
                return;
            }
            waiter_ = resume;
            lock.unlock();
            if (slot.is_connected()) {
                slot.assign([this, weak = std::weak_ptr(resume)](asio::cancellation_type type) {
                    if (type == asio::cancellation_type::none) return;
                    auto waker = weak.lock();
                    if (!waker) return;
                    {
                        std::lock_guard guard(mutex_);
                        // Compared first, because a newer wait may already be stored here.
                        if (waiter_ == waker) waiter_.reset();
                    }
                    (*waker)(std::nullopt);
                });
            }
        },
        asio::use_awaitable);
}

}  // namespace tarnwick
