// The remote host's actor: its construction, event stream, start and stop with the generation
// that makes late work harmless, the shared teardown, and the operations the application calls.
#include "Tarnwick/AppleTVRemoteServer.hpp"

#include <boost/asio/co_spawn.hpp>

#include <cmath>

#include "Tarnwick/AppleTVRemoteServerActor.hpp"

namespace tarnwick {

std::shared_ptr<AppleTVRemoteServer> AppleTVRemoteServer::make(Collaborators collaborators) {
    // The loop and `keepAlive` are taken out here because the next lines move `collaborators`
    // away, while the deleter needs both for as long as the server lives.
    auto& loop = collaborators.clock.loop();
    auto keepAlive = collaborators.keepAlive;
    auto* server = new AppleTVRemoteServer(std::move(collaborators));
    // Late holders (coroutine frames of other loops) may drop the last reference after their own
    // loop stopped: the release still runs on the host's loop, which `keepAlive` keeps running.
    return std::shared_ptr<AppleTVRemoteServer>(
        server, [&loop, keepAlive](AppleTVRemoteServer* held) { loop.post([held] { delete held; }); });
}

AppleTVRemoteServer::AppleTVRemoteServer(Collaborators collaborators)
    : clock_(collaborators.clock),
      store_(std::move(collaborators.store)),
      transport_(std::move(collaborators.transport)),
      publisher_(std::move(collaborators.publisher)) {}

// Handlers are cleared before each connection is cancelled so that nothing calls back into an
// object half gone. A pairing still waiting for its answer gets false, and finishing the stream
// ends the consumer's loop.
AppleTVRemoteServer::~AppleTVRemoteServer() {
    pairingTask_.cancel();
    for (auto& [id, peer] : connections_) {
        peer.watchdog.cancel();
        peer.progressWatch.cancel();
        peer.connection->setStateHandler({});
        peer.connection->cancel();
    }
    cancelListeners();
    if (pendingPairing_) pendingPairing_->answer->finish(false);
    events_->finish();
}

// Silences every listener first, so that a cancellation reports nothing back.
void AppleTVRemoteServer::cancelListeners() {
    for (auto& [lane, entry] : listeners_) {
        entry.listener->setStateHandler({});
        entry.listener->setNewConnectionHandler({});
        entry.listener->cancel();
        if (entry.registration) entry.registration->cancel();
    }
    listeners_.clear();
    ready_.clear();
    announced_ = false;
}

// A full stream makes this tear the host down on the spot, clearing `connections_` and
// `listeners_`, so a caller must not keep iterators or references into them across it.
void AppleTVRemoteServer::emit(AppleTVRemoteEvent::Value event) {
    const auto offered = events_->offer(AppleTVRemoteEvent{std::move(event)});
    if (offered != RemoteEventStream::Offer::full) return;
    shutDownAfterOverflow();
}

// Nobody reads the events any more: rather than buffer without end, the host goes down at once,
// emits nothing more, and the consumer's loop ends with the stream. The one line here is what
// tells a host that stopped this way from one that merely stopped answering.
void AppleTVRemoteServer::shutDownAfterOverflow() {
    logger_.error("Event stream full, host stopped events={}", RemoteEventStream::capacity);
    ++generation_;
    if (auto pending = std::exchange(pendingPairing_, std::nullopt)) pending->answer->finish(false);
    for (auto& [id, peer] : connections_) {
        peer.watchdog.cancel();
        peer.progressWatch.cancel();
        peer.connection->setStateHandler({});
        peer.connection->cancel();
    }
    connections_.clear();
    cancelListeners();
    pairingTask_.cancel();
    pairingTask_ = {};
    pairing_.reset();
    events_->finish();
}

// Shared by start, stop and failures; it leaves `generation_` alone, so each caller decides
// whether earlier work becomes stale. Listeners go before connections, so that no new peer arrives
// while the open ones are closed.
void AppleTVRemoteServer::stopListeners() {
    pairingTask_.cancel();
    pairingTask_ = {};
    pairing_.reset();
    cancelListeners();
    std::vector<base::Uuid> ids;
    for (const auto& [id, peer] : connections_) ids.push_back(id);
    for (const auto& id : ids) closeConnection(id);
    emit(AppleTVRemoteEvent::Pairing{std::nullopt});
}

base::Awaitable<void> AppleTVRemoteServer::awaitTrustWrite() {
    if (auto write = trustWrite_) co_await base::OneShotSignal::wait(write);
}

// One write at a time; the caller sets `trustChanging_`. The write runs on a later turn so that
// other work of the host can interleave with it, as with any store that takes its time.
base::Awaitable<RemoteResult<void>> AppleTVRemoteServer::writeTrust(RemoteTrustSnapshot snapshot) {
    auto write = std::make_shared<base::OneShotSignal>();
    // Published before the yield, so a start or stop that runs in between can find it and wait. It
    // is finished after a failed save too; otherwise they would wait for ever.
    trustWrite_ = write;
    co_await yieldTurn();
    auto result = saveTrust(std::move(snapshot));
    write->finish(result.has_value());
    co_return result;
}

// Every write carries the cooldown as it stands at the moment of writing, whoever asked for it.
RemoteResult<void> AppleTVRemoteServer::saveTrust(RemoteTrustSnapshot snapshot) {
    snapshot.cooldown = currentCooldown();
    // The fields below change after a successful save, so they describe what the store holds and
    // not what was attempted.
    auto result = store_->save(snapshot);
    if (!result) return result;
    storedTrust_ = std::move(snapshot);
    keptStreak_ = failedWindowStreak_;
    keptBlockedUntil_ = automaticPairingBlockedUntil_;
    return result;
}

base::Awaitable<RemoteResult<void>> AppleTVRemoteServer::start(std::string name, RemoteTrackpadMode mode,
                                                               std::uint64_t modeRevision) {
    // `self` lives in this coroutine's frame and keeps the server from being released until the
    // awaited work ends; the other awaitable operations called from outside do the same.
    auto self = shared_from_this();
    co_return co_await onActor(self->startOnActor(std::move(name), mode, modeRevision));
}

base::Awaitable<RemoteResult<void>> AppleTVRemoteServer::startOnActor(std::string name,
                                                                      RemoteTrackpadMode mode,
                                                                      std::uint64_t revision) {
    stopListeners();
    // Marks this start as the current one. If start A holds 5 and start B then takes 6, A finds 6
    // when it resumes, returns `stopped` and leaves the listeners B made alone.
    const auto generation = ++generation_;
    name_ = cutAdvertisedName(name);
    mode_ = mode;
    modeRevision_ = revision;
    // A revocation may still be writing; loading before it ends would bring the removed
    // controllers back.
    co_await awaitTrustWrite();
    if (generation_ != generation) co_return failStart(generation, RemoteProtocolError::stopped);
    co_await yieldTurn();
    auto loaded = store_->load();
    if (!loaded) co_return failStart(generation, loaded.error());
    // Checked again after the second wait and before anything is adopted, so an outdated start
    // does not overwrite the trust of a newer one.
    if (generation_ != generation) co_return failStart(generation, RemoteProtocolError::stopped);
    adoptStoredTrust(*loaded);
    trust_ = std::move(*loaded);
    revoked_.clear();
    emit(AppleTVRemoteEvent::Controllers{trust_->controllers});
    // One lane that cannot be opened fails the whole start, and `failStart` takes down the lanes
    // already made.
    for (const auto lane : allLanes) {
        if (auto created = createListener(lane, generation); !created)
            co_return failStart(generation, created.error());
    }
    co_return RemoteResult<void>{};
}

RemoteResult<void> AppleTVRemoteServer::failStart(std::uint64_t generation, RemoteProtocolError error) {
    // Only the current start tears down; a later start or stop owns the host otherwise.
    if (generation_ == generation) {
        stopListeners();
        emit(AppleTVRemoteEvent::Failed{"start"});
    }
    return failure(error);
}

base::Awaitable<void> AppleTVRemoteServer::stop() {
    auto self = shared_from_this();
    co_await onActor(self->stopOnActor());
}

base::Awaitable<void> AppleTVRemoteServer::stopOnActor() {
    // Comes first so that a start suspended in a wait sees that it is outdated. `Stopped` follows
    // once the trust write found running has ended.
    ++generation_;
    stopListeners();
    co_await awaitTrustWrite();
    emit(AppleTVRemoteEvent::Stopped{});
}

base::Awaitable<RemoteResult<std::vector<PairedRemoteController>>> AppleTVRemoteServer::controllers() {
    auto self = shared_from_this();
    co_return co_await onActor(self->controllersOnActor());
}

base::Awaitable<RemoteResult<std::vector<PairedRemoteController>>> AppleTVRemoteServer::controllersOnActor() {
    if (trust_) co_return trust_->controllers;
    co_await yieldTurn();
    // Another call may have loaded the trust during the yield; loading again would replace that
    // newer state.
    if (trust_) co_return trust_->controllers;
    auto loaded = store_->load();
    if (!loaded) co_return failure(loaded.error());
    adoptStoredTrust(*loaded);
    trust_ = std::move(*loaded);
    co_return trust_->controllers;
}

base::Awaitable<void> AppleTVRemoteServer::setTrackpadMode(RemoteTrackpadMode mode, std::uint64_t revision) {
    auto self = shared_from_this();
    co_await onActor(self->setTrackpadModeOnActor(mode, revision));
}

base::Awaitable<void> AppleTVRemoteServer::setTrackpadModeOnActor(RemoteTrackpadMode mode,
                                                                  std::uint64_t revision) {
    // Calls can arrive out of order, so the revision decides: at 7, a late 6 and a repeated 7 are
    // dropped and 8 is taken. A start sets its revision without this test.
    if (revision <= modeRevision_) co_return;
    mode_ = mode;
    modeRevision_ = revision;
    // A touch that began under the old mode must not continue under the new one.
    for (auto& [id, peer] : connections_) peer.session.clearTouch();
}

base::Awaitable<void> AppleTVRemoteServer::setAudioState(double volume, bool muted) {
    auto self = shared_from_this();
    co_await onActor(self->setAudioStateOnActor(volume, muted));
}

base::Awaitable<void> AppleTVRemoteServer::setAudioStateOnActor(double volume, bool muted) {
    if (!std::isfinite(volume)) co_return;
    // Clamped before the comparison: with `volume_` at 1.0, a request for 1.3 becomes 1.0 and,
    // with the same mute state, sends nothing. NaN has to be gone by then, since it equals nothing
    // and would pass as a change each time.
    volume = std::clamp(volume, 0.0, 1.0);
    if (volume == volume_ && muted == muted_) co_return;
    volume_ = volume;
    muted_ = muted;
    std::vector<base::Uuid> verified;
    // Connections without a controller are left out. The others are all marked before the first
    // flush, and the flush goes by identifier so that the map is not being walked meanwhile.
    for (auto& [id, peer] : connections_) {
        if (!peer.session.controller()) continue;
        peer.pendingAudioFeedback = true;
        verified.push_back(id);
    }
    for (const auto& id : verified) flushPendingAudioFeedback(id);
}

base::Awaitable<RemoteResult<void>> AppleTVRemoteServer::revoke(std::string controllerID) {
    auto self = shared_from_this();
    std::set<std::string> identifiers;
    identifiers.insert(std::move(controllerID));
    co_return co_await onActor(self->revokeOnActor(std::move(identifiers), false));
}

base::Awaitable<RemoteResult<void>> AppleTVRemoteServer::revokeAll() {
    auto self = shared_from_this();
    std::set<std::string> none;
    co_return co_await onActor(self->revokeOnActor(std::move(none), true));
}

base::Awaitable<RemoteResult<void>> AppleTVRemoteServer::revokeOnActor(std::set<std::string> identifiers,
                                                                       bool everyController) {
    if (everyController && trust_) {
        for (const auto& controller : trust_->controllers) identifiers.insert(controller.id);
    }
    // Trust has to be loaded already, by `start` or `controllers`, and a second change while one
    // is under way is refused rather than queued.
    if (!trust_ || trustChanging_) co_return failure(RemoteProtocolError::invalidState);
    revoked_.insert(identifiers.begin(), identifiers.end());
    closePairingWindowOnActor();
    std::vector<base::Uuid> ids;
    for (const auto& [id, peer] : connections_) {
        const auto& controller = peer.session.controller();
        if (controller && identifiers.contains(controller->id)) ids.push_back(id);
    }
    // Open connections close before the write, so a slow or failing store does not keep a revoked
    // controller connected.
    for (const auto& id : ids) closeConnection(id);
    RemoteTrustSnapshot updated{trust_->identity, {}};
    for (const auto& controller : trust_->controllers) {
        if (!identifiers.contains(controller.id)) updated.controllers.push_back(controller);
    }
    trustChanging_ = true;
    const auto generation = generation_;
    auto saved = co_await writeTrust(updated);
    // Cleared before the result is looked at, so that a failed write does not block later changes.
    trustChanging_ = false;
    // After a failed write `trust_` still lists the revoked controllers, so the host goes down
    // rather than run on with them.
    if (!saved) {
        if (generation_ == generation) {
            stopListeners();
            emit(AppleTVRemoteEvent::Failed{"storage"});
        }
        co_return failure(saved.error());
    }
    // A start that came in meanwhile waits for this write and loads the result itself.
    if (generation_ == generation) {
        trust_ = std::move(updated);
        emit(AppleTVRemoteEvent::Controllers{trust_->controllers});
    }
    co_return RemoteResult<void>{};
}

AppleTVRemoteServer::Snapshot AppleTVRemoteServer::snapshot() const {
    Snapshot state;
    state.generation = generation_;
    state.name = name_;
    state.pairing = pairing_;
    state.pairingAttempts = pairingAttempts_;
    state.pairingFailures = pairingFailures_;
    state.automaticPairingBlockedUntil = automaticPairingBlockedUntil_;
    state.failedWindowStreak = failedWindowStreak_;
    state.connections = connections_.size();
    state.announced = announced_;
    state.trust = trust_;
    for (const auto& [lane, entry] : listeners_) {
        // A listener that has no port is left out of the map.
        if (auto port = entry.listener->port()) state.ports[lane] = *port;
    }
    return state;
}

}  // namespace tarnwick
