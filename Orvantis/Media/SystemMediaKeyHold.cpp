/*
 * Keeps one media key held down under a lease. The stored key-up event doubles as the record that
 * the key is down: it is set when the key goes down and taken out when the hold ends. An end
 * phase, an expired timer and a closed connection all finish in release, so the key is lifted in
 * one place.
 */
#include "Orvantis/Media/SystemMediaKeyHold.hpp"

namespace orvanta {
namespace {

SystemAudioKeyEvents::Key systemKey(MediaKeyRequest::Key key) {
    return key == MediaKeyRequest::Key::rewind ? SystemAudioKeyEvents::Key::rewind
                                               : SystemAudioKeyEvents::Key::fastForward;
}

}  // namespace

SystemMediaKeyHold::SystemMediaKeyHold(base::ControlTimeSource& clock, PostEvent postEvent,
                                       std::function<bool()> canCreateEvents)
    : expiry_(clock), postEvent_(std::move(postEvent)), canCreateEvents_(std::move(canCreateEvents)) {}

// A hold destroyed while the key is down posts no key-up: the application is going away.
SystemMediaKeyHold::~SystemMediaKeyHold() = default;

std::optional<SystemMediaKeyHold::Lease> SystemMediaKeyHold::begin(const Owner& owner) {
    if (activeLease_) return std::nullopt;
    activeLease_ = Lease{base::Uuid::random(), owner};
    // The timer starts before the key goes down, so a lease whose begin phase never arrives still
    // frees itself.
    armExpiry(*activeLease_);
    return activeLease_;
}

std::expected<void, SystemAudioKeyEvents::Failure> SystemMediaKeyHold::handle(
    MediaKeyRequest::HoldPhase phase, const Lease& lease) {
    using Phase = SystemAudioKeyEvents::Phase;
    if (!activeLease_ || lease != *activeLease_)
        return std::unexpected(SystemAudioKeyEvents::Failure::unavailable);
    const auto key = systemKey(lease.owner.key);
    switch (phase) {
        case MediaKeyRequest::HoldPhase::begin:
            // A second begin for the same lease succeeds but neither posts events nor renews the
            // lease.
            if (keyUp_) return {};
            if (canCreateEvents_ && !canCreateEvents_())
                return std::unexpected(SystemAudioKeyEvents::Failure::unavailable);
            // Stored before key-down is posted, so a release from that point on knows there is a
            // key to lift.
            keyUp_ = SystemAudioKeyEvents::event(key, Phase::keyUp);
            postEvent_(SystemAudioKeyEvents::event(key, Phase::keyDown));
            postEvent_(SystemAudioKeyEvents::event(key, Phase::keyRepeat));
            armExpiry(lease);
            return {};
        case MediaKeyRequest::HoldPhase::repeatPress:
            // A repeat before the key is down succeeds with nothing posted and does not extend the
            // lease.
            if (!keyUp_) return {};
            if (canCreateEvents_ && !canCreateEvents_())
                return std::unexpected(SystemAudioKeyEvents::Failure::unavailable);
            postEvent_(SystemAudioKeyEvents::event(key, Phase::keyRepeat));
            // A repeat 1.0 s after begin moves the end of the lease from 1.25 s to 2.25 s.
            armExpiry(lease);
            return {};
        case MediaKeyRequest::HoldPhase::end: release(lease); return {};
    }
    return {};
}

void SystemMediaKeyHold::release(const std::optional<Lease>& lease) {
    // Each lease has its own random id, so a late release for an old lease cannot end a newer
    // hold, even one by the same owner.
    if (lease && (!activeLease_ || *lease != *activeLease_)) return;
    expiry_.cancel();
    // The state is cleared before key-up is posted, so a callback that calls back into the hold
    // finds it free and cannot lift the key twice. A moved-from optional still counts as filled,
    // hence the explicit reset below.
    auto keyUp = std::move(keyUp_);
    activeLease_.reset();
    keyUp_.reset();
    if (keyUp) postEvent_(*keyUp);
}

bool SystemMediaKeyHold::isActive(const Lease& lease) const {
    return activeLease_ && *activeLease_ == lease && keyUp_.has_value();
}

void SystemMediaKeyHold::releaseConnection(const base::Uuid& connectionID) {
    if (activeLease_ && activeLease_->owner.connectionID == connectionID) release(std::nullopt);
}

void SystemMediaKeyHold::armExpiry(const Lease& lease) {
    // The timer belongs to the hold and dies with it, so a late expiry never reaches a gone hold.
    expiry_.schedule(leaseDuration, [this, lease] { release(lease); });
}

}  // namespace orvanta
