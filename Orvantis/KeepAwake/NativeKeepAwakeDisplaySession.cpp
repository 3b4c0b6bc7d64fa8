/*
 * Folds the monitor's announcements, one field at a time, into a stored state and then calls the
 * observer, while a separate read translates the monitor's current state without touching the
 * stored one. Observing again replaces the earlier observation.
 */
#include "Orvantis/KeepAwake/NativeKeepAwakeDisplaySession.hpp"

namespace orvanta {

using platform::DisplaySessionField;

NativeKeepAwakeDisplaySession::NativeKeepAwakeDisplaySession(
    boost::asio::any_io_executor executor, std::shared_ptr<platform::DisplaySessionMonitor> monitor)
    : executor_(std::move(executor)), monitor_(std::move(monitor)) {}

NativeKeepAwakeDisplaySession::~NativeKeepAwakeDisplaySession() {
    stop();
}

void NativeKeepAwakeDisplaySession::observe(std::function<void()> handler) {
    stop();
    // Starts again from the defaults, so nothing announced to an earlier observer carries over.
    notified_ = {};
    // The generation is captured after stop() has renewed it, so this callback matches until the
    // next stop.
    observation_ =
        monitor_->observe(executor_, [this, weak = std::weak_ptr(lifetime_), generation = generation_,
                                      handler = std::move(handler)](DisplaySessionField field, bool value) {
            if (weak.expired() || generation_ != generation) return;
            switch (field) {
                case DisplaySessionField::sessionActive: notified_.sessionIsActive = value; break;
                case DisplaySessionField::screenLocked: notified_.screenIsLocked = value; break;
                case DisplaySessionField::screenSaverRunning: notified_.screenSaverIsRunning = value; break;
                case DisplaySessionField::displaysAsleep: notified_.displaysAreAsleep = value; break;
            }
            // Runs after the field is stored, so a handler that calls notified() sees the new
            // value.
            if (handler) handler();
        });
}

void NativeKeepAwakeDisplaySession::stop() {
    // Dropping the subscription alone would not silence a callback already queued on the executor;
    // the new generation does.
    generation_ = base::Uuid::random();
    observation_.reset();
}

KeepAwakeDisplayAvailability NativeKeepAwakeDisplaySession::readAvailability() {
    const auto state = monitor_->currentState();
    // An unknown session is not one to hold the display awake for.
    if (!state) return {.sessionIsActive = false};
    // Only announcements say that the screen saver runs; a read never does.
    return {.sessionIsActive = state->sessionIsActive,
            .screenIsLocked = state->screenIsLocked,
            .screenSaverIsRunning = false,
            .displaysAreAsleep = state->displaysAreAsleep};
}

}  // namespace orvanta
