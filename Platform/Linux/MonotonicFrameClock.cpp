/*
 * Calls a frame callback on its own thread at a fixed period. `start` ends an earlier run first,
 * and `stop` sets a flag under the mutex and wakes the thread, which therefore need not sleep to
 * its next deadline.
 */
#include "Platform/Linux/MonotonicFrameClock.hpp"

#include <chrono>
#include <cmath>

namespace platform {

namespace {

using MonotonicClock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

double clockSeconds(MonotonicClock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

}  // namespace

MonotonicFrameClock::~MonotonicFrameClock() {
    stop();
}

bool MonotonicFrameClock::start(double periodSeconds, Frame frame) {
    stop();
    // Written as a negated comparison so that NaN is refused as well.
    if (!(periodSeconds > 0) || !std::isfinite(periodSeconds) || !frame) return false;
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
    }
    thread_ = std::thread([this, periodSeconds, frame = std::move(frame)] { run(periodSeconds, frame); });
    return true;
}

void MonotonicFrameClock::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // A callback may call this on the frame thread, which cannot join itself; the loop then ends
    // once the callback returns.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void MonotonicFrameClock::run(double periodSeconds, Frame frame) {
    const auto period =
        std::chrono::duration_cast<MonotonicClock::duration>(std::chrono::duration<double>(periodSeconds));
    auto next = MonotonicClock::now() + period;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (wake_.wait_until(lock, next, [this] { return stopping_; })) break;
        // With a 10 ms period, a deadline of 100 and a wake-up at 125, `next` moves to 130: the
        // callback gets 125 and 130, and the frames between are dropped.
        const auto now = MonotonicClock::now();
        while (next <= now) next += period;
        // Released during the callback so that `stop` can take the mutex meanwhile.
        lock.unlock();
        frame(clockSeconds(now), clockSeconds(next));
        lock.lock();
    }
}

}  // namespace platform
