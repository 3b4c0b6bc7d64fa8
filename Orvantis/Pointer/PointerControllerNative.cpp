/*
 * Lets the TV remote move the pointer and lets go of input that has gone quiet. A native gesture
 * runs from beginNativeGesture through any number of moves to endNativeGesture, and is possible
 * only while no phone session exists. The watchdog covers both the native gesture and the phone's
 * held input, each with its own time of last activity.
 */
#include <cmath>

#include "Orvantis/Pointer/PointerController.hpp"
#include "Orvantis/Pointer/PointerErrors.hpp"

namespace orvanta {

namespace {

constexpr double nativeDeltaLimit = 10000;

}  // namespace

// MARK: Native gestures

bool PointerController::canDriveNativeGesture(const base::Uuid& owner) const {
    return canPostEvents_() && !activeSession_ && (!nativeGestureOwner_ || *nativeGestureOwner_ == owner);
}

bool PointerController::beginNativeGesture(const base::Uuid& owner) {
    if (!canDriveNativeGesture(owner)) return false;
    // The same owner may begin again; that renews the activity time without restarting the motion.
    if (!nativeGestureOwner_) eventSink_->beginMotion(std::nullopt);
    setNativeOwner(owner);
    nativeLastActivity_ = timeSource_.uptime();
    return true;
}

void PointerController::moveNativePointer(const base::Uuid& owner, double dx, double dy) {
    // The owner test is needed as well, since canDriveNativeGesture also accepts a caller when
    // nobody owns the gesture. Access and the phone session are checked again because either may
    // have changed since the gesture began.
    if (nativeGestureOwner_ != owner || !canDriveNativeGesture(owner)) return;
    if (!std::isfinite(dx) || !std::isfinite(dy) || std::fabs(dx) > nativeDeltaLimit ||
        std::fabs(dy) > nativeDeltaLimit) {
        return;
    }
    nativeLastActivity_ = timeSource_.uptime();
    eventSink_->move(PointerButtons{}, dx, dy);
}

void PointerController::endNativeGesture(const std::optional<base::Uuid>& owner) {
    // An empty owner ends the gesture whoever holds it, as the watchdog does.
    if (!nativeGestureOwner_ || (owner && *owner != *nativeGestureOwner_)) return;
    eventSink_->flushMotion();
    eventSink_->resetMotion();
    setNativeOwner(std::nullopt);
}

// MARK: Watchdog

bool PointerController::holdsInput() const {
    return nativeGestureOwner_ || (activeSession_ && activeSession_->holdsInput());
}

void PointerController::armWatchdog() {
    if (!watchdogEnabled_ || !holdsInput()) {
        watchdogTimer_.cancel();
        return;
    }
    // A running check is left alone: arming never postpones it.
    if (watchdogTimer_.isPending()) return;
    // With checks 0.5 s apart and a limit of 3 s, silent input is released about 3 to 3.5 s after
    // its last activity.
    watchdogTimer_.schedule(watchdogInterval, watchdogInterval, [weak = std::weak_ptr(self_)] {
        if (auto self = weak.lock(); self && *self) (*self)->releaseStaleInput();
    });
}

void PointerController::releaseStaleInput() {
    const double now = timeSource_.uptime();
    // Lost posting access ends a native gesture at the next check, without waiting for the limit.
    if (nativeGestureOwner_ && (!canPostEvents_() || now - nativeLastActivity_ >= staleInputSeconds)) {
        endNativeGesture(std::nullopt);
    }
    if (!activeSession_ || now - activeSession_->lastActivity < staleInputSeconds ||
        !activeSession_->holdsInput()) {
        return;
    }
    // A phone that vanished mid-drag must not leave a button stuck or a scroll open; the session
    // itself stays.
    ActiveSession session = *activeSession_;
    syncPressedButtons(session, 0);
    releaseHeldInput(session);
    session.lastActivity = now;
    setSession(std::move(session));
    eventRecorder_.record(ConnectionReliabilityEventKind::pointerReleased, std::nullopt,
                          std::string(PointerReleaseReason::watchdogInputRelease));
}

}  // namespace orvanta
