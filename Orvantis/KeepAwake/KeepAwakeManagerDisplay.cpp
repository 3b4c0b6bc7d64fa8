// The display half of keep-awake: whether the display may be held now, and holding or giving
// up its assertion, awaited off the main loop where the assertion is a call to another process.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Orvantis/KeepAwake/KeepAwakeManager.hpp"

namespace orvanta {

base::Awaitable<bool> KeepAwakeManager::assertionChangedInBackground(
    std::shared_ptr<KeepAwakeIdleSleepControlling> assertion, bool hold) {
    return base::asio::async_initiate<decltype(base::asio::use_awaitable), void(bool)>(
        [](auto handler, std::shared_ptr<KeepAwakeIdleSleepControlling> assertion, bool hold) {
            using Handler = decltype(handler);
            // The handler can only be moved while a std::function needs a copyable callable, so
            // the handler sits in a shared optional that each copy of `resume` points to.
            auto waiting = std::make_shared<std::optional<Handler>>(std::move(handler));
            auto resume = [waiting](bool answered) {
                // A second answer finds the optional empty and is dropped, because the handler may
                // be invoked only once.
                if (!waiting->has_value()) return;
                auto done = std::move(**waiting);
                waiting->reset();
                auto executor = base::asio::get_associated_executor(done);
                // Posted rather than called directly: an assertion may answer from within
                // acquireInBackground, as the logind one does when it is already held, and the
                // coroutine would then resume inside that call.
                base::asio::post(executor, [done = std::move(done), answered]() mutable { done(answered); });
            };
            if (hold)
                assertion->acquireInBackground(std::move(resume));
            else
                assertion->releaseInBackground(std::move(resume));
        },
        base::asio::use_awaitable, std::move(assertion), hold);
}

bool KeepAwakeManager::displayProtectionAvailable() {
    const bool wanted =
        isEnabled_ && desiredEnabled_ && !terminating_ && (preventScreenLock_ || preventScreenSaver_);
    // Both views must be clear: the announced state knows about a running screen saver, which the
    // fresh read does not report. The session is read only if the setting wants protection and the
    // announced state is clear.
    const bool available =
        wanted && displaySession_->notified().isClear() && displaySession_->readAvailability().isClear();
    // Suspended means wanted but blocked by the session; with both screen settings off it is
    // false.
    publish(isDisplayProtectionSuspended_, wanted && !available);
    return available;
}

bool KeepAwakeManager::refreshDisplayProtection() {
    if (displayProtectionAvailable()) {
        return publishDisplayResult(true, displaySleep_->acquire() && displaySleep_->isHeld());
    }
    return publishDisplayResult(false, displaySleep_->release() && !displaySleep_->isHeld());
}

base::Awaitable<bool> KeepAwakeManager::refreshDisplayProtectionAwaiting() {
    if (!displaySleep_->acquiresInBackground()) co_return refreshDisplayProtection();
    const bool available = displayProtectionAvailable();
    // Numbers this refresh before waiting. If refresh 4 is still waiting when 5 starts, 4 finds
    // the counter at 5 and returns its result without publishing it.
    const auto refresh = ++displayRefreshes_;
    Weak weak = lifetime_;
    const bool answered = co_await assertionChangedInBackground(displaySleep_, available);
    // Should this manager go meanwhile, the answer finds nobody waiting.
    if (weak.expired()) co_return false;
    // Success needs both an answer of true and an assertion in the state asked for: held after an
    // acquire, not held after a release.
    const bool ok = answered && displaySleep_->isHeld() == available;
    // A later refresh was asked for meanwhile: its answer is the one to show.
    if (refresh != displayRefreshes_) co_return ok;
    co_return publishDisplayResult(available, ok);
}

void KeepAwakeManager::refreshDisplayProtectionSoon() {
    if (!displaySleep_->acquiresInBackground()) {
        refreshDisplayProtection();
        return;
    }
    // The task may first run after the manager is gone, so it checks the lifetime before touching
    // `this`.
    base::spawn(clock_.loop(), [this, weak = Weak(lifetime_)]() -> base::Awaitable<void> {
        if (weak.expired()) co_return;
        co_await refreshDisplayProtectionAwaiting();
    });
}

// `held` is the state asked for, not the one reached: a failed acquire shows as failed, a failed
// release as recovering.
bool KeepAwakeManager::publishDisplayResult(bool held, bool ok) {
    if (ok) {
        publish(displayProtectionState_, held ? KeepAwakeControlState::on : KeepAwakeControlState::off);
        publish(displayProtectionFailure_, std::nullopt);
    } else {
        publish(displayProtectionState_,
                held ? KeepAwakeControlState::failed : KeepAwakeControlState::recovering);
        publish(displayProtectionFailure_, sentrel::KeepAwakeFailure::power);
    }
    updateMonitoring();
    return ok;
}

}  // namespace orvanta
