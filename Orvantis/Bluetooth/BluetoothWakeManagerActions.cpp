// What the manager does when the device comes near or leaves, and how it follows the display,
// the system's sleep, the console session, the screen saver and the lock screen.
#include "Orvantis/Bluetooth/BluetoothWakeManager.hpp"

namespace orvanta {

using Screen = BluetoothUnlockCoordinator::Screen;
using Recovery = BluetoothUnlockCoordinator::PasswordFieldRecovery;

// Both observers get the loop's executor, and their callbacks capture this without a lifetime
// check, so neither may fire once the manager is gone. The subscriptions are kept in members for
// that reason as well as to stay subscribed.
void BluetoothWakeManager::setupObservers() {
    auto executor = clock_.loop().executor();
    screenEvents_ = system_.screen().observe(executor, [this](platform::LockScreenEvent event) {
        switch (event) {
            case platform::LockScreenEvent::displaySleep: return handleDisplaySleep();
            case platform::LockScreenEvent::displayWake: return handleDisplayWake();
            case platform::LockScreenEvent::screenSaverStarted: return handleScreenSaverStarted();
            case platform::LockScreenEvent::screenSaverEnding: return handleScreensaverEnded();
            case platform::LockScreenEvent::screenUnlocked: return handleScreenUnlocked();
            case platform::LockScreenEvent::sessionResigned: return handleSessionResigned();
        }
    });
    if (sleepMonitor_) {
        sleepEvents_ = sleepMonitor_->observe(executor, [this](platform::SystemSleepEvent event) {
            if (event == platform::SystemSleepEvent::willSleep)
                handleSystemSleep();
            else
                handleSystemWake();
        });
    }
}

// Built on first use and then kept, so every attempt and every cancel reaches the same
// coordinator. The weak copy of lifetime_ does not keep the manager alive; each action tests it
// before touching a member through this.
BluetoothUnlockCoordinator& BluetoothWakeManager::unlockCoordinator() {
    if (unlockCoordinator_) return *unlockCoordinator_;
    const Weak weak = lifetime_;
    // Every action answers, also once the manager is gone: the attempt waits for the answer.
    BluetoothUnlockCoordinator::Actions actions{
        .readScreen = [this, weak]() -> std::optional<Screen> {
            if (weak.expired()) return std::nullopt;
            return readUnlockScreen();
        },
        .prepareLogin =
            [this, weak] {
                if (!weak.expired()) system_.prepareLoginWindow(screenSaverIsRunning_);
            },
        .recoverPasswordField =
            [this, weak](std::function<void(Recovery)> done) {
                if (weak.expired()) return done(Recovery::blocked);
                // The flag is set when an earlier clear did not go through. With nothing left
                // over, the attempt goes on without sending an Escape.
                if (!needsPasswordCleanup_) return done(Recovery::unnecessary);
                clearPasswordField([done = std::move(done)](bool cleared) {
                    done(cleared ? Recovery::cleared : Recovery::blocked);
                });
            },
        .readPassword =
            [this, weak](std::function<void(std::optional<std::string>)> completion) {
                if (weak.expired()) return completion(std::nullopt);
                passwordManager_->loadPassword(std::move(completion));
            },
        .passwordFieldReady =
            [this, weak](std::function<void(bool)> done) {
                if (weak.expired()) return done(false);
                system_.passwordFieldReady(std::move(done));
            },
        .typePassword =
            [this, weak](const std::string& text, std::stop_token stop,
                         std::function<void(BluetoothUnlockCoordinator::PasswordEntry)> done) {
                if (weak.expired()) return done(BluetoothUnlockCoordinator::PasswordEntry::none);
                system_.typeText(text, std::move(stop), std::move(done));
            },
        .submitPassword =
            [this, weak](std::function<void(bool)> done) {
                if (weak.expired()) return done(false);
                system_.pressReturn(std::move(done));
            },
        .clearPassword =
            [this, weak](std::function<void()> done) {
                if (weak.expired()) return done();
                // The result can be dropped: a clear that failed has already been noted in
                // needsPasswordCleanup_, and recoverPasswordField picks it up in the next attempt.
                clearPasswordField([done = std::move(done)](bool) { done(); });
            },
        .onUnlocked =
            [this, weak] {
                if (!weak.expired()) resumeMediaIfPaused();
            },
    };
    unlockCoordinator_ = std::make_unique<BluetoothUnlockCoordinator>(clock_, std::move(actions));
    return *unlockCoordinator_;
}

// The chosen device must also be the one being monitored, so a mismatch between monitoredDevice
// and monitoredUUID_ counts as inactive. confirmedProximity_ is not part of this test; callers
// that need a fresh near sample check it themselves.
bool BluetoothWakeManager::isProximityActive() const {
    return isEnabled_.get() && monitoredUUID_ && monitoredDevice.get() &&
           monitoredDevice.get()->id == *monitoredUUID_ && presence.get() && !systemSleep_ && central_ &&
           central_->state() == platform::BluetoothCentralState::poweredOn;
}

// Empty means that no attempt may run now. An unlocked screen still yields a value, so the caller
// has to look at isLocked.
std::optional<Screen> BluetoothWakeManager::readUnlockScreen() {
    if (!isProximityActive() || !autoUnlock_.get() || !confirmedProximity_ || displaySleep_)
        return std::nullopt;
    // displaySleep_ follows events, while this asks for the current state, which also covers a
    // change whose event has not been handled yet.
    if (!system_.isDisplayAwake()) return std::nullopt;
    // An unknown lock state ends the attempt; it is not taken for unlocked.
    const auto locked = system_.isScreenLocked();
    if (!locked) return std::nullopt;
    // Without the right to post keys nothing can be typed into a locked screen.
    if (*locked && !system_.canPostEvents()) return std::nullopt;
    // If the saver ended at uptime 100 and settling took 2, the screen would count as
    // transitioning until 102.
    const bool transitioning = screenSaverIsRunning_ || lockScreenSettlesAt_ > clock_.uptime();
    return Screen{*locked, transitioning};
}

void BluetoothWakeManager::cancelPendingUnlock() {
    unlockPendingAfterWake_ = false;
    // Goes through the pointer, not unlockCoordinator(), so that cancelling does not build a
    // coordinator just to stop it.
    if (unlockCoordinator_) unlockCoordinator_->cancel();
    wakeTimer_.cancel();
}

void BluetoothWakeManager::handleDeviceNear() {
    if (!isProximityActive() || !confirmedProximity_) return;
    // Activity is declared at once and repeated at each tick until the display wakes. The unlock
    // then comes from handleDisplayWake, since the last line here skips it while displaySleep_ is
    // set.
    if (wakeOnProximity_ && displaySleep_) {
        system_.declareUserActivity();
        wakeTimer_.schedule(wakeTickInterval, wakeTickInterval, [this] { wakeTimerTick(); });
    }
    // Covers a session that was never locked. If it is locked, canResumeMedia refuses and
    // onUnlocked tries again after the unlock.
    resumeMediaIfPaused();
    // While the display sleeps the unlock waits for it to wake.
    if (isProximityActive() && autoUnlock_.get() && !displaySleep_) unlockCoordinator().attemptUnlock(true);
}

// The conditions are tested afresh at each tick, and the first tick that finds one of them gone
// stops the timer.
void BluetoothWakeManager::wakeTimerTick() {
    if (isProximityActive() && confirmedProximity_ && wakeOnProximity_ && displaySleep_) {
        system_.declareUserActivity();
        return;
    }
    wakeTimer_.cancel();
}

void BluetoothWakeManager::handleDeviceAway(std::string_view) {
    // Leaving and losing the signal act alike.
    confirmedProximity_ = false;
    // With confirmedProximity_ already false, readUnlockScreen answers empty from here on, so no
    // new attempt gets through until a near sample confirms the device again.
    cancelPendingUnlock();
    pauseMediaForAway();
    // presence must already be false when this is called, otherwise the screen is not locked.
    if (lockOnAway && isEnabled_.get() && !presence.get() && !systemSleep_) lockScreenForAway();
}

void BluetoothWakeManager::lockScreenForAway() {
    // The session lock first; when it is refused the display is put to sleep instead.
    system_.lockScreen([](bool) {});
}

// Saver and settling state are reset so that the first attempt after the wake is not held in
// transition by what happened before the sleep.
void BluetoothWakeManager::handleDisplaySleep() {
    displaySleep_ = true;
    needsPasswordCleanup_ = false;
    screenSaverIsRunning_ = false;
    lockScreenSettlesAt_ = 0;
    cancelPendingUnlock();
}

void BluetoothWakeManager::handleDisplayWake() {
    // Has to be cleared before armUnlockAfterWake, which returns at once while it is set.
    displaySleep_ = false;
    wakeTimer_.cancel();
    resumeMediaIfPaused();
    armUnlockAfterWake();
}

void BluetoothWakeManager::armUnlockAfterWake() {
    // Display wake and system wake both end here, in either order. The earlier one is turned back
    // because displaySleep_ or systemSleep_ is still set, and the later one gets through.
    if (!isProximityActive() || !autoUnlock_.get() || displaySleep_) return;
    // Without a fresh near sample the attempt waits for one.
    unlockPendingAfterWake_ = !confirmedProximity_;
    if (confirmedProximity_) unlockCoordinator().attemptUnlock(true);
}

void BluetoothWakeManager::handleSystemSleep() {
    systemSleep_ = true;
    needsPasswordCleanup_ = false;
    // A sleep that follows a wake closely must drop the delayed finishSystemWake, which would
    // otherwise clear systemSleep_ during the new sleep.
    systemWakeWorkItem_.cancel();
    screenSaverIsRunning_ = false;
    lockScreenSettlesAt_ = 0;
    confirmedProximity_ = false;
    cancelPendingUnlock();
    // Comes last, after the timers and the running attempt have been cancelled.
    if (sleepMonitor_) sleepMonitor_->allowSleep();
}

void BluetoothWakeManager::handleSystemWake() {
    // systemSleep_ stays true during this delay, so proximity counts as inactive until
    // finishSystemWake runs.
    systemWakeWorkItem_.schedule(wakeStepDelay, [this] { finishSystemWake(); });
}

// Sleep cleared confirmedProximity_, so unless a near sample arrived during the delay, no media
// resumes here and the unlock is only marked as pending.
void BluetoothWakeManager::finishSystemWake() {
    systemSleep_ = false;
    resumeMediaIfPaused();
    armUnlockAfterWake();
}

void BluetoothWakeManager::handleSessionResigned() {
    screenSaverIsRunning_ = false;
    lockScreenSettlesAt_ = 0;
    confirmedProximity_ = false;
    cancelPendingUnlock();
    unlockNotificationTask_.cancel();
    needsPasswordCleanup_ = false;
    // Media paused for this user is not resumed into another user's session.
    mediaCycle_ = base::Uuid::random();
    // Replies still under way carry the old cycle id and are ignored. handleResumeSent then
    // returns before it resets isResumingMedia_, so the flag has to be cleared here or no later
    // resume would start.
    wasPlayingBeforeLock_ = false;
    isResumingMedia_ = false;
}

void BluetoothWakeManager::handleScreensaverEnded() {
    screenSaverIsRunning_ = false;
    // Set before the screen is read, so that the state counts as transitioning from the moment the
    // saver ends.
    lockScreenSettlesAt_ = clock_.uptime() + lockScreenSettling;
    const auto screen = readUnlockScreen();
    if (!screen || !screen->isLocked) return;
    const auto idle = system_.screen().secondsSinceLastInput();
    // Only recent input leads to an attempt, and an unknown idle time counts as not recent.
    if (idle && *idle < recentInput) unlockCoordinator().attemptUnlock(false);
}

void BluetoothWakeManager::handleScreenUnlocked() {
    screenSaverIsRunning_ = false;
    lockScreenSettlesAt_ = 0;
    cancelPendingUnlock();
    unlockNotificationTask_.cancel();
    // The event alone is not relied on: the state is polled up to unlockWatchChecks times,
    // unlockWatchStep apart. If the screen is never seen awake and unlocked, the watch ends and
    // leaves needsPasswordCleanup_ and the media as they were.
    unlockNotificationTask_ =
        base::spawn(clock_.loop(), [this, weak = Weak(lifetime_)]() -> base::Awaitable<void> {
            for (int check = 0; check < unlockWatchChecks; ++check) {
                // Tested after each sleep, before a member is read, because the manager may have
                // gone in the meantime.
                if (weak.expired()) co_return;
                if (system_.isDisplayAwake() && system_.isScreenLocked() == false) {
                    needsPasswordCleanup_ = false;
                    resumeMediaIfPaused();
                    co_return;
                }
                if (!co_await clock_.sleep(unlockWatchStep)) co_return;
            }
        });
}

// The completion is called once on each path, at once when the Escape is refused and later when it
// is sent, so callers must cope with both.
void BluetoothWakeManager::clearPasswordField(std::function<void(bool)> completion) {
    const bool asleep = displaySleep_ || systemSleep_;
    if (screenSaverIsRunning_ || clock_.uptime() < lockScreenSettlesAt_ || asleep ||
        !system_.canPostEvents()) {
        // Noted before the completion runs, so that whatever the completion starts already sees
        // the flag.
        notePasswordFieldUncleared();
        return completion(false);
    }
    // The Escape goes out on the input worker after its own fresh check of the lock.
    system_.pressEscape([this, weak = Weak(lifetime_), completion = std::move(completion)](bool pressed) {
        if (weak.expired()) return completion(false);
        if (pressed)
            needsPasswordCleanup_ = false;
        else
            notePasswordFieldUncleared();
        completion(pressed);
    });
}

void BluetoothWakeManager::notePasswordFieldUncleared() {
    // Left for the next attempt, which clears the field before typing.
    const bool asleep = displaySleep_ || systemSleep_;
    // This also clears an older flag when the screen is asleep, unlocked or in an unknown state:
    // an empty lock state does not equal true.
    needsPasswordCleanup_ = !asleep && system_.isDisplayAwake() && system_.isScreenLocked() == true;
}

void BluetoothWakeManager::recoverAfterSystemWake() {
    if (isEnabled_.get()) later(wakeStepDelay, [this] { updateScanning(); });
}

// A pause stays wanted only while the same cycle runs and the device is still away. A return or a
// newer cycle makes late replies harmless.
bool BluetoothWakeManager::isPauseCycleCurrent(const base::Uuid& cycle) const {
    return mediaCycle_ == cycle && isEnabled_.get() && pauseMediaOnLock && !presence.get() && !systemSleep_;
}

void BluetoothWakeManager::pauseMediaForAway() {
    // While an earlier pause awaits its resume, the cycle must not change: a play command under
    // way would come back as stale and leave isResumingMedia_ set.
    if (!pauseMediaOnLock || wasPlayingBeforeLock_) return;
    const auto cycle = base::Uuid::random();
    mediaCycle_ = cycle;
    media_.readSystemSession(
        [this, weak = Weak(lifetime_), cycle](std::optional<std::optional<bool>> reading) {
            if (!weak.expired()) handlePauseReading(cycle, reading);
        });
}

void BluetoothWakeManager::handlePauseReading(const base::Uuid& cycle,
                                              std::optional<std::optional<bool>> reading) {
    // The outer optional is empty when there is no reading, the inner one when the reading gives
    // no play state. Only a definite true leads to a pause.
    if (!reading || *reading != true || !isPauseCycleCurrent(cycle)) return;
    const Weak weak = lifetime_;
    // The condition travels with the command as a callable, so it can be tested again after this
    // point, when the device may be back.
    media_.send(
        ProximityMediaControlling::Command::pause,
        [this, weak, cycle] { return !weak.expired() && isPauseCycleCurrent(cycle); },
        [this, weak, cycle](bool succeeded) {
            if (!weak.expired()) handlePauseSent(cycle, succeeded);
        });
}

void BluetoothWakeManager::handlePauseSent(const base::Uuid& cycle, bool succeeded) {
    if (!succeeded || mediaCycle_ != cycle) return;
    // Recorded only after a pause that succeeded, so media that was not playing when the device
    // left is not started on its return.
    wasPlayingBeforeLock_ = true;
    // The device may have come back while the pause ran.
    if (isProximityActive()) resumeMediaIfPaused();
}

bool BluetoothWakeManager::canResumeMedia(const base::Uuid& cycle) {
    return mediaCycle_ == cycle && isProximityActive() && confirmedProximity_ && pauseMediaOnLock &&
           system_.isDisplayAwake() && system_.isScreenLocked() == false;
}

void BluetoothWakeManager::resumeMediaIfPaused() {
    // The second flag keeps a further trigger from sending another play command while one is under
    // way.
    if (!wasPlayingBeforeLock_ || isResumingMedia_) return;
    const auto cycle = mediaCycle_;
    // Media plays again only into an unlocked session; a later trigger tries again.
    if (!canResumeMedia(cycle)) return;
    isResumingMedia_ = true;
    const Weak weak = lifetime_;
    media_.send(
        ProximityMediaControlling::Command::play,
        [this, weak, cycle] { return !weak.expired() && canResumeMedia(cycle); },
        [this, weak, cycle](bool succeeded) {
            if (!weak.expired()) handleResumeSent(cycle, succeeded);
        });
}

void BluetoothWakeManager::handleResumeSent(const base::Uuid& cycle, bool succeeded) {
    if (mediaCycle_ != cycle) return;
    isResumingMedia_ = false;
    // After a failure wasPlayingBeforeLock_ stays true, so the next trigger tries again.
    if (!succeeded) return;
    wasPlayingBeforeLock_ = false;
    // If the device left while the play command ran, pauseMediaForAway returned early because
    // wasPlayingBeforeLock_ was still set. The pause is made up for here, and works only because
    // the flag was cleared first.
    if (!presence.get()) pauseMediaForAway();
}

}  // namespace orvanta
