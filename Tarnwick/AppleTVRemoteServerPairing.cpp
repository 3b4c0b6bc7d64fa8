// The PIN pairing window: opening it (by the user or for a phone's own request), its expiry after
// two minutes, closing it, and the cooldown that keeps phones from asking again and again.
#include <openssl/rand.h>

#include <algorithm>
#include <cmath>

#include "Tarnwick/AppleTVRemoteServerActor.hpp"

namespace tarnwick {
namespace {

// Uniform over 1000...9999 from the system's secure generator: rejection sampling, no modulo bias.
std::string drawPin() {
    constexpr std::uint32_t span = 9000;
    constexpr std::uint32_t limit = UINT32_MAX - (UINT32_MAX % span);
    for (;;) {
        std::uint32_t value = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) continue;
        if (value >= limit) continue;
        return std::to_string(1000 + value % span);
    }
}

}  // namespace

base::Awaitable<RemoteResult<RemotePairingWindow>> AppleTVRemoteServer::openPairingWindow() {
    auto self = shared_from_this();
    co_return co_await onActor(self->openPairingWindowTask());
}

base::Awaitable<RemoteResult<RemotePairingWindow>> AppleTVRemoteServer::openPairingWindowTask() {
    co_return openPairingWindowOnActor(true);
}

RemoteResult<RemotePairingWindow> AppleTVRemoteServer::openPairingWindowOnActor(bool byUser) {
    if (!announced_ || trustChanging_ || !trust_ ||
        trust_->controllers.size() >= RemoteTrustSnapshot::maximumControllers) {
        return failure(RemoteProtocolError::invalidState);
    }
    // The user asking for pairing forgives earlier failed windows.
    if (byUser) failedWindowStreak_ = 0;
    const auto now = clock_.wallTime();
    if (pairing_ && pairing_->expiresAt > now) return *pairing_;
    RemotePairingWindow window{base::Uuid::random(), drawPin(), now + pairingDuration};
    pairing_ = window;
    pairingFailures_ = 0;
    pairingAttempts_ = 0;
    logger_.notice("Pairing window opened (120 seconds)");
    updateAdvertisedServices();
    emit(AppleTVRemoteEvent::Pairing{window});
    pairingTask_.cancel();
    std::weak_ptr<AppleTVRemoteServer> weak = weak_from_this();
    auto& clock = clock_;
    pairingTask_ = base::spawn(loop(), [weak, &clock, id = window.id]() -> base::Awaitable<void> {
        const bool slept = co_await clock.sleep(pairingDuration);
        if (!slept) co_return;
        if (auto self = weak.lock()) self->expirePairingWindow(id);
    });
    if (auto pending = std::exchange(pendingPairing_, std::nullopt)) pending->answer->finish(true);
    return window;
}

void AppleTVRemoteServer::expirePairingWindow(base::Uuid window) {
    if (pairing_ && pairing_->id == window) closePairingWindowOnActor();
}

base::Awaitable<void> AppleTVRemoteServer::closePairingWindow() {
    auto self = shared_from_this();
    co_await onActor(self->closePairingWindowTask());
}

base::Awaitable<void> AppleTVRemoteServer::closePairingWindowTask() {
    closePairingWindowOnActor();
    co_return;
}

double AppleTVRemoteServer::nextFailedWindowCooldown() {
    if (pairingFailures_ == 0) return automaticPairingCooldown;
    failedWindowStreak_ = std::min(failedWindowStreak_ + 1, 16);
    return std::min(automaticPairingCooldown * std::exp2(failedWindowStreak_), maximumPairingCooldown);
}

void AppleTVRemoteServer::closePairingWindowOnActor() {
    if (pairing_ || pendingPairing_) {
        const auto cooldown = pairing_ ? nextFailedWindowCooldown() : automaticPairingCooldown;
        automaticPairingBlockedUntil_ = clock_.monotonicTime() + cooldown;
    }
    if (pairing_) logger_.notice("Pairing window closed");
    pairingTask_.cancel();
    pairingTask_ = {};
    pairing_.reset();
    std::vector<base::Uuid> unverified;
    for (const auto& [id, peer] : connections_) {
        if (!peer.session.controller()) unverified.push_back(id);
    }
    for (const auto& id : unverified) closeConnection(id);
    updateAdvertisedServices();
    emit(AppleTVRemoteEvent::Pairing{std::nullopt});
}

base::Awaitable<RemoteResult<std::optional<RemotePairingWindow>>> AppleTVRemoteServer::answerPairingRequest(
    base::Uuid request, bool accept) {
    auto self = shared_from_this();
    co_return co_await onActor(self->answerOnActor(request, accept));
}

base::Awaitable<RemoteResult<std::optional<RemotePairingWindow>>> AppleTVRemoteServer::answerOnActor(
    base::Uuid request, bool accept) {
    if (!pendingPairing_ || pendingPairing_->id != request ||
        !connections_.contains(pendingPairing_->connectionID)) {
        co_return failure(RemoteProtocolError::stopped);
    }
    const auto connection = pendingPairing_->connectionID;
    if (!accept) {
        closeConnection(connection);
        co_return std::optional<RemotePairingWindow>{};
    }
    auto opened = openPairingWindowOnActor(false);
    if (!opened) {
        closeConnection(connection);
        co_return failure(opened.error());
    }
    co_return std::optional<RemotePairingWindow>{*opened};
}

base::Awaitable<RemoteResult<void>> AppleTVRemoteServer::requestAutomaticPairing(base::Uuid connection) {
    const auto now = clock_.monotonicTime();
    const bool cooled = !automaticPairingBlockedUntil_ || now >= *automaticPairingBlockedUntil_;
    if (!announced_ || trustChanging_ || pendingPairing_ || !trust_ ||
        trust_->controllers.size() >= RemoteTrustSnapshot::maximumControllers || !cooled) {
        co_return failure(RemoteProtocolError::pairingClosed);
    }
    automaticPairingBlockedUntil_ = now + automaticPairingCooldown;
    auto answer = std::make_shared<base::OneShotSignal>();
    PendingPairing pending{base::Uuid::random(), connection, answer};
    pendingPairing_ = pending;
    logger_.notice("Pairing presentation requested connection={}", base::pub(connection.upperText()));
    emit(AppleTVRemoteEvent::PairingRequested{pending.id});
    const bool accepted = co_await base::OneShotSignal::wait(answer);
    if (!accepted) co_return failure(RemoteProtocolError::stopped);
    co_return RemoteResult<void>{};
}

}  // namespace tarnwick
