/*
 * Moves the drain from receiving through draining to finished, ended either by finish or by the
 * timeout task, whichever comes first.
 */
#include "Orvantis/SecureControl/BootstrapTerminalDrain.hpp"

namespace orvanta {

bool BootstrapTerminalDrain::begin(std::function<void()> onTimeout) {
    if (state_ != State::receiving) return false;
    state_ = State::draining;
    std::weak_ptr<BootstrapTerminalDrain> weak = weak_from_this();
    auto& timeSource = timeSource_;
    timeoutTask_ = base::spawn(
        timeSource.loop(), [weak, &timeSource, onTimeout = std::move(onTimeout)]() -> base::Awaitable<void> {
            if (!co_await timeSource.sleep(timeoutSeconds)) co_return;
            // The task holds the drain weakly, so waiting doesn't keep it alive. State is settled
            // before onTimeout runs, so the callback already sees finished.
            auto drain = weak.lock();
            if (!drain || drain->state_ != State::draining) co_return;
            drain->timeoutTask_ = {};
            drain->state_ = State::finished;
            if (onTimeout) onTimeout();
        });
    return true;
}

void BootstrapTerminalDrain::finish() {
    timeoutTask_.cancel();
    timeoutTask_ = {};
    state_ = State::finished;
}

}  // namespace orvanta
