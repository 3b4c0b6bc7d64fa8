// What the host does around a companion session for each frame: which pair-setup starts it lets
// through, how it counts them against the PIN window, how it re-checks a result against the live
// state after the session's work, how a new phone enters the trust, and in which order replies
// and events go out.
#include "Tarnwick/AppleTVRemoteServerActor.hpp"

namespace tarnwick {
namespace {

// The pairing state a message carries, for the log; never fails.
std::string pairingSequence(const CompanionFrame& frame) {
    auto message = OPACK::decode(frame.body);
    if (!message) return "none";
    const auto* data = message->valueForKey("_pd");
    if (!data || !data->asBytes()) return "none";
    auto items = decodeTLV8(*data->asBytes());
    if (!items) return "none";
    auto state = items->find(6);
    if (state == items->end() || state->second.empty()) return "none";
    return std::to_string(state->second.front());
}

}  // namespace

void AppleTVRemoteServer::logFrame(base::Uuid id, const CompanionFrame& frame) const {
    logger_.notice("Authentication connection={} type={} sequence={} bytes={}", base::pub(id.upperText()),
                   static_cast<unsigned>(frame.type), base::pub(pairingSequence(frame)), frame.body.size());
}

void AppleTVRemoteServer::reject(const Arrival& arrival, RemoteProtocolError error) {
    if (arrival.verified || tellsStranger(arrival.source)) {
        logger_.error("Protocol rejected connection={} lane={} error={}", base::pub(arrival.id.upperText()),
                      base::pub(rawValue(arrival.lane)), base::pub(toString(error)));
    }
    // Only unverified connections count against an open window: they are the ones guessing. The
    // count is kept per address, and an address that used up its share is turned away until the
    // window ends; the window itself stays open for the user's phone.
    closeConnection(arrival.id);
    if (!arrival.verified && pairing_) {
        ++pairingFailures_;
        if (sources_.countFailure(arrival.source, pairing_->id, clock_.monotonicTime())) {
            if (tellsStranger(arrival.source, StrangerLine::address))
                logger_.notice("Pairing refused for the rest of the window source={}",
                               base::pub(arrival.source));
            dropSource(arrival.source);
        }
    }
}

base::Awaitable<RemoteResult<AppleTVRemoteServer::FrameOutcome>> AppleTVRemoteServer::handleCompanionFrame(
    const Arrival& arrival, const CompanionFrame& frame) {
    if (frame.type != companion_frame_type::encrypted && (arrival.verified || tellsStranger(arrival.source)))
        logFrame(arrival.id, frame);
    if (!isCurrent(arrival)) co_return FrameOutcome::silent;
    {
        auto& peer = connections_.at(arrival.id);
        const auto& controller = peer.session.controller();
        if (controller && revoked_.contains(controller->id))
            co_return failure(RemoteProtocolError::authentication);
        peer.session.setAudio(volume_, muted_);
    }
    // The starts of both exchanges cost the host a key agreement or more before the peer proved
    // anything: an address, its /64 and all strangers together get only their shares of them, and
    // beyond those the connection just ends. Refusals are reported for all addresses together,
    // one line an interval, since a flood may come from a new address every time.
    const bool startsKeyWork = frame.type == companion_frame_type::pairSetupStart ||
                               frame.type == companion_frame_type::pairVerifyStart;
    if (startsKeyWork && !arrival.verified) {
        const auto now = clock_.monotonicTime();
        const auto taken = sources_.takeKeyWork(arrival.source, now);
        if (taken == RemoteSourceLedger::KeyWork::refused) {
            if (auto refusals = sources_.countKeyWorkRefusal(now);
                refusals && tellsStranger(arrival.source, StrangerLine::address)) {
                logger_.notice("Key work refused source={} starts={} connection={}",
                               base::pub(arrival.source), *refusals, base::pub(arrival.id.upperText()));
            }
            closeConnection(arrival.id);
            co_return FrameOutcome::silent;
        }
        connections_.at(arrival.id).keyWork = taken;
    }
    if (frame.type == companion_frame_type::pairSetupStart) {
        auto admitted = co_await admitPairSetupStart(arrival, frame);
        if (!admitted) co_return failure(admitted.error());
    }

    // The session works on a copy, with snapshots of what it needs; other work may run meanwhile.
    const auto window = pairing_;
    const auto revision = modeRevision_;
    const auto trusted = trust_ ? trust_->controllers : std::vector<PairedRemoteController>{};
    const auto name = name_;
    const auto mode = mode_;
    auto session = connections_.at(arrival.id).session;
    connections_.at(arrival.id).processing = true;
    co_await yieldTurn();
    if (!isCurrent(arrival)) co_return FrameOutcome::silent;
    const CompanionHostState host{arrival.identity, name, window, trusted, mode, clock_.wallTime()};
    auto output = session.handleFrame(frame.type, frame.body, host);
    connections_.at(arrival.id).processing = false;
    if (!output) co_return failure(output.error());

    const bool pairSetup = frame.type == companion_frame_type::pairSetupStart ||
                           frame.type == companion_frame_type::pairSetupNext;
    if (pairSetup &&
        (!window || !pairing_ || window->id != pairing_->id || window->expiresAt <= clock_.wallTime())) {
        co_return failure(RemoteProtocolError::pairingClosed);
    }
    if (const auto& controller = session.controller()) {
        const bool trustedNow =
            trust_ && std::ranges::any_of(trust_->controllers, [&](const PairedRemoteController& entry) {
                return entry.id == controller->id && entry.publicKey == controller->publicKey;
            });
        if (revoked_.contains(controller->id) || !trustedNow)
            co_return failure(RemoteProtocolError::authentication);
    }
    if (modeRevision_ != revision) {
        session.clearTouch();
        std::erase_if(output->inputs, [](const RemoteInput& input) { return input.dependsOnTrackpadMode(); });
    }
    connections_.at(arrival.id).session = std::move(session);

    if (output->paired) {
        auto completed = co_await completePairSetup(arrival, *output->paired);
        if (!completed) co_return failure(completed.error());
        if (*completed == FrameOutcome::silent) co_return FrameOutcome::silent;
    }

    if (!isCurrent(arrival)) co_return FrameOutcome::silent;
    const auto verifiedSession = output->verified ? remoteSession(arrival.id) : std::nullopt;
    if (verifiedSession) {
        logger_.notice("Pair-Verify signature verified connection={}", base::pub(arrival.id.upperText()));
        connections_.at(arrival.id).watchdog.cancel();
        std::vector<base::Uuid> older;
        for (const auto& [id, peer] : connections_) {
            const auto& controller = peer.session.controller();
            if (id != arrival.id && controller && controller->id == verifiedSession->controllerID)
                older.push_back(id);
        }
        for (const auto& id : older) closeConnection(id);
        // The start this phone paid for proved a paired key: it is given back, so a phone that
        // reconnects often never runs out of its own address's share, and its address keeps its
        // place before strangers from now on.
        const auto now = clock_.monotonicTime();
        sources_.returnKeyWork(arrival.source, connections_.at(arrival.id).keyWork, now);
        connections_.at(arrival.id).keyWork = RemoteSourceLedger::KeyWork::refused;
        sources_.countProof(arrival.source, now);
        emit(AppleTVRemoteEvent::Connected{*verifiedSession});
    }
    for (const auto& reply : output->frames) {
        if (reply.type != companion_frame_type::encrypted &&
            (arrival.verified || verifiedSession || tellsStranger(arrival.source))) {
            logger_.notice("Authentication response connection={} type={} bytes={}",
                           base::pub(arrival.id.upperText()), static_cast<unsigned>(reply.type),
                           reply.body.size());
        }
        sendFrame(arrival.id, reply);
    }
    // An exchange step the host answered puts a connection further along than a newcomer.
    if (!output->frames.empty() && !verifiedSession && frame.type != companion_frame_type::encrypted) {
        if (auto found = connections_.find(arrival.id); found != connections_.end()) {
            ++found->second.answered;
            found->second.answeredAt = clock_.monotonicTime();
        }
    }
    if (auto current = remoteSession(arrival.id)) {
        if (output->ended) emit(AppleTVRemoteEvent::SessionEnded{arrival.id});
        for (const auto& input : output->inputs) emit(AppleTVRemoteEvent::Input{*current, input, revision});
    }
    flushPendingAudioFeedback(arrival.id);
    co_return FrameOutcome::next;
}

base::Awaitable<RemoteResult<void>> AppleTVRemoteServer::admitPairSetupStart(const Arrival& arrival,
                                                                             const CompanionFrame& frame) {
    // Only a genuine first message may ask the user or use up an attempt.
    if (auto valid = connections_.at(arrival.id).session.validatePairingRequest(frame.type, frame.body);
        !valid) {
        co_return failure(valid.error());
    }
    if (!pairing_) {
        auto requested = co_await requestAutomaticPairing(arrival.id);
        if (!requested) co_return failure(requested.error());
    }
    const auto now = clock_.wallTime();
    if (!isCurrent(arrival) || !pairing_ || pairing_->expiresAt <= now) {
        co_return failure(RemoteProtocolError::pairingClosed);
    }
    if (pairingAttempts_ >= maximumPairingAttempts) {
        closePairingWindowOnActor();
        co_return failure(RemoteProtocolError::pairingClosed);
    }
    ++pairingAttempts_;
    // The phone has until the window closes to finish; no floor here, unlike at acceptance.
    startWatchdog(arrival.id, pairing_->expiresAt - now);
    co_return RemoteResult<void>{};
}

base::Awaitable<RemoteResult<AppleTVRemoteServer::FrameOutcome>> AppleTVRemoteServer::completePairSetup(
    const Arrival& arrival, const PairedRemoteController& paired) {
    logger_.notice("Pair-Setup signature verified connection={}", base::pub(arrival.id.upperText()));
    if (trustChanging_ || !trust_) co_return failure(RemoteProtocolError::persistence);
    RemoteTrustSnapshot updated{trust_->identity, {}};
    for (const auto& controller : trust_->controllers) {
        if (controller.id != paired.id) updated.controllers.push_back(controller);
    }
    updated.controllers.push_back(paired);
    trustChanging_ = true;
    auto saved = co_await writeTrust(updated);
    trustChanging_ = false;
    if (!saved) co_return failure(saved.error());
    // The keychain already holds the phone; a run that ended meanwhile picks it up at the next start.
    if (!isCurrent(arrival)) co_return FrameOutcome::silent;

    trust_ = std::move(updated);
    revoked_.erase(paired.id);
    std::vector<base::Uuid> samePhone;
    for (const auto& [id, peer] : connections_) {
        const auto& controller = peer.session.controller();
        if (id != arrival.id && controller && controller->id == paired.id) samePhone.push_back(id);
    }
    for (const auto& id : samePhone) closeConnection(id);
    pairingTask_.cancel();
    pairingTask_ = {};
    pairing_.reset();
    automaticPairingBlockedUntil_ = clock_.monotonicTime() + automaticPairingCooldown;
    failedWindowStreak_ = 0;
    keepPairingCooldown();
    updateAdvertisedServices();
    emit(AppleTVRemoteEvent::Pairing{std::nullopt});
    emit(AppleTVRemoteEvent::Controllers{trust_->controllers});
    std::vector<base::Uuid> unverified;
    for (const auto& [id, peer] : connections_) {
        if (id != arrival.id && !peer.session.controller()) unverified.push_back(id);
    }
    for (const auto& id : unverified) closeConnection(id);
    if (!isCurrent(arrival)) co_return FrameOutcome::silent;
    co_return FrameOutcome::next;
}

}  // namespace tarnwick
