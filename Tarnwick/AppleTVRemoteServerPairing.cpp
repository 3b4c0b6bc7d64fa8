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
    // The largest multiple of 9000 that fits: 4294967295 % 9000 is 5295, so limit is 4294962000.
    // Below it each remainder occurs equally often; the last accepted value, 4294961999, leaves
    // 8999 and gives the PIN 9999.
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
    // Held in the coroutine frame, so the server outlives the suspension below.
    auto self = shared_from_this();
    co_return co_await onActor(self->openPairingWindowTask());
}

base::Awaitable<RemoteResult<RemotePairingWindow>> AppleTVRemoteServer::openPairingWindowTask() {
    co_return openPairingWindowOnActor(true);
}

RemoteResult<RemotePairingWindow> AppleTVRemoteServer::openPairingWindowOnActor(bool byUser) {
    // Pairing needs all lanes ready, no trust change under way and a free place among the paired
    // controllers.
    if (!announced_ || trustChanging_ || !trust_ ||
        trust_->controllers.size() >= RemoteTrustSnapshot::maximumControllers) {
        return failure(RemoteProtocolError::invalidState);
    }
    // The user asking for pairing forgives earlier failed windows.
    if (byUser) {
        // This comes before the check for an open window, so the streak is cleared even when the
        // user merely gets the current window back. A block already running is not lifted.
        failedWindowStreak_ = 0;
        keepPairingCooldown();
    }
    const auto now = clock_.wallTime();
    // A window that is still open is returned unchanged, with the same PIN and expiry; asking
    // again does not extend it.
    if (pairing_ && pairing_->expiresAt > now) return *pairing_;
    RemotePairingWindow window{base::Uuid::random(), drawPin(), now + pairingDuration};
    pairing_ = window;
    pairingFailures_ = 0;
    pairingAttempts_ = 0;
    logger_.notice("Pairing window opened (120 seconds)");
    // Must follow the assignment of pairing_, since the advertised service is built from whether a
    // window is open.
    updateAdvertisedServices();
    emit(AppleTVRemoteEvent::Pairing{window});
    pairingTask_.cancel();
    std::weak_ptr<AppleTVRemoteServer> weak = weak_from_this();
    auto& clock = clock_;
    // The timer carries the window's id, and expirePairingWindow compares it, so a timer left from
    // an earlier window cannot close a newer one.
    pairingTask_ = base::spawn(loop(), [weak, &clock, id = window.id]() -> base::Awaitable<void> {
        const bool slept = co_await clock.sleep(pairingDuration);
        if (!slept) co_return;
        if (auto self = weak.lock()) self->expirePairingWindow(id);
    });
    // Releases the coroutine waiting in requestAutomaticPairing with a yes. The request is taken
    // out first, so a later closeConnection cannot answer it a second time.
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
    // A window without failures costs the plain cooldown and leaves the streak as it is.
    if (pairingFailures_ == 0) return automaticPairingCooldown;
    failedWindowStreak_ = std::min(failedWindowStreak_ + 1, RemotePairingCooldown::maximumFailedWindows);
    // The streak has just been raised, so the first failed window already waits twice the plain
    // cooldown, the second four times and the third eight times, until the maximum cuts it off.
    return std::min(automaticPairingCooldown * std::exp2(failedWindowStreak_), maximumPairingCooldown);
}

RemotePairingCooldown AppleTVRemoteServer::currentCooldown() const {
    RemotePairingCooldown cooldown;
    cooldown.failedWindows = failedWindowStreak_;
    if (automaticPairingBlockedUntil_) {
        // The block is kept in monotonic time, which means nothing to a later run, so it is stored
        // as wall time: 90 s left at wall time 1000 becomes 1090. adoptStoredTrust converts it
        // back.
        const double left = *automaticPairingBlockedUntil_ - clock_.monotonicTime();
        if (left > 0) cooldown.blockedUntil = clock_.wallTime() + left;
    }
    return cooldown;
}

// A stored cooldown continues where the earlier run left it. The wall clock may have been set
// back since, so what is left is never taken as more than the longest cooldown.
void AppleTVRemoteServer::adoptStoredTrust(const RemoteTrustSnapshot& loaded) {
    storedTrust_ = loaded;
    const auto& stored = loaded.cooldown;
    // The kept values mirror what is stored, so that keepPairingCooldown can tell whether a write
    // is needed.
    keptStreak_ = stored.failedWindows;
    keptBlockedUntil_.reset();
    failedWindowStreak_ = std::max(failedWindowStreak_, stored.failedWindows);
    if (!stored.blockedUntil) return;
    const double left = std::min(*stored.blockedUntil - clock_.wallTime(), maximumPairingCooldown);
    if (left <= 0) return;
    keptBlockedUntil_ = clock_.monotonicTime() + left;
    // Of the block already running and the stored one, the later end wins; loading never shortens
    // a wait.
    if (!automaticPairingBlockedUntil_ || *automaticPairingBlockedUntil_ < *keptBlockedUntil_)
        automaticPairingBlockedUntil_ = keptBlockedUntil_;
    logger_.notice("Automatic pairing blocked for {} s, kept from an earlier run failedWindows={}",
                   static_cast<long>(std::ceil(left)), stored.failedWindows);
}

void AppleTVRemoteServer::keepPairingCooldown() {
    if (!storedTrust_) return;
    // Nothing changed since the last stored state, so the write is spared.
    if (failedWindowStreak_ == keptStreak_ && automaticPairingBlockedUntil_ == keptBlockedUntil_) return;
    // A failed write is reported and the cooldown still holds for this run.
    if (auto saved = saveTrust(*storedTrust_); !saved) {
        logger_.error("Pairing cooldown could not be stored error={}", base::pub(toString(saved.error())));
    }
}

void AppleTVRemoteServer::closePairingWindowOnActor() {
    // With neither a window nor a request there is no new cooldown, but the steps further down
    // still run: unverified connections are closed and the event is sent.
    if (pairing_ || pendingPairing_) {
        const int streak = failedWindowStreak_;
        // nextFailedWindowCooldown may raise the streak, which is why the old value was read
        // first. A request that never got a window costs only the plain cooldown.
        const auto cooldown = pairing_ ? nextFailedWindowCooldown() : automaticPairingCooldown;
        automaticPairingBlockedUntil_ = clock_.monotonicTime() + cooldown;
        if (failedWindowStreak_ != streak) {
            logger_.notice("Automatic pairing blocked for {} s after {} failed pairing windows in a row",
                           static_cast<long>(cooldown), failedWindowStreak_);
        }
        keepPairingCooldown();
    }
    if (pairing_) logger_.notice("Pairing window closed");
    pairingTask_.cancel();
    pairingTask_ = {};
    // Cleared before the services are refreshed, or they would still advertise an open window.
    pairing_.reset();
    // The ids are collected first because closeConnection erases from connections_, which would
    // break a loop running over it.
    std::vector<base::Uuid> unverified;
    for (const auto& [id, peer] : connections_) {
        if (!peer.session.controller()) unverified.push_back(id);
    }
    // If the connection with the pending request is among these, closeConnection also answers that
    // request with no.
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
    // The answer must name the current request, and its phone must still be connected; an answer
    // to an earlier request is turned away.
    if (!pendingPairing_ || pendingPairing_->id != request ||
        !connections_.contains(pendingPairing_->connectionID)) {
        co_return failure(RemoteProtocolError::stopped);
    }
    const auto connection = pendingPairing_->connectionID;
    if (!accept) {
        // Closing the connection finishes the pending answer with false, which ends the wait in
        // requestAutomaticPairing. Declining is no error, so the caller gets an empty window.
        closeConnection(connection);
        co_return std::optional<RemotePairingWindow>{};
    }
    // Read before opening, because afterwards pairing_ is set either way.
    const bool alreadyOpen = pairing_.has_value();
    // Not by the user, so the streak of failed windows stays.
    auto opened = openPairingWindowOnActor(false);
    if (!opened) {
        closeConnection(connection);
        co_return failure(opened.error());
    }
    // The window a phone's own request opened was not asked for at this computer: say so.
    if (!alreadyOpen) {
        logger_.notice("Pairing window opened for a phone's request connection={} failedWindows={}",
                       base::pub(connection.upperText()), failedWindowStreak_);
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
    // The cooldown starts with the request itself, before anyone answers, so a request that is
    // declined or ignored also holds back the next one. Closing a window later sets a new end,
    // counted from the close.
    automaticPairingBlockedUntil_ = now + automaticPairingCooldown;
    keepPairingCooldown();
    auto answer = std::make_shared<base::OneShotSignal>();
    PendingPairing pending{base::Uuid::random(), connection, answer};
    // In place before the event goes out, since answerOnActor matches the reply against this id.
    pendingPairing_ = pending;
    logger_.notice("Pairing presentation requested connection={}", base::pub(connection.upperText()));
    emit(AppleTVRemoteEvent::PairingRequested{pending.id});
    // Suspends until openPairingWindowOnActor finishes the signal with true or closeConnection
    // with false. The local pointer keeps the signal alive after pendingPairing_ has been cleared.
    const bool accepted = co_await base::OneShotSignal::wait(answer);
    if (!accepted) co_return failure(RemoteProtocolError::stopped);
    co_return RemoteResult<void>{};
}

}  // namespace tarnwick
