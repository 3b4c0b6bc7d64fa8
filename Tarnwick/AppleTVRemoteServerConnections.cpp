// Accepted connections: admission, the watchdog for connections that never authenticate, the
// receive loop, what each lane does with its bytes, sending frames, audio feedback and closing.
#include "Tarnwick/AppleTVRemoteServerActor.hpp"

#include <unordered_map>
#include <variant>

namespace tarnwick {

void AppleTVRemoteServer::acceptConnection(std::shared_ptr<platform::StreamConnection> connection, Lane lane,
                                           std::uint64_t generation) {
    auto source = connection->remoteAddress();
    // An address whose frames were refused too often in this window waits for the next one.
    const bool barred = pairing_ && sources_.isBarred(source, pairing_->id);
    if (generation != generation_ || !listeners_.contains(lane) || barred || !makeRoomForNewcomer(source)) {
        connection->cancel();
        return;
    }
    const auto id = base::Uuid::random();
    // Whether it is a phone is known only once it proves a key: until then it is a stranger's line.
    if (tellsStranger(source)) {
        logger_.notice("Accepted connection={} lane={} pairing={}", base::pub(id.upperText()),
                       base::pub(rawValue(lane)), pairing_.has_value());
    } else {
        ++untoldStrangers_;
    }
    Peer peer;
    peer.connection = connection;
    peer.lane = lane;
    peer.accepted = clock_.wallTime();
    peer.admittedAt = clock_.monotonicTime();
    peer.source = std::move(source);
    peer.order = ++admissions_;
    connections_.emplace(id, std::move(peer));
    double delay = acceptanceWatchdog;
    if (pairing_) delay = std::max(delay, pairing_->expiresAt - clock_.wallTime());
    startWatchdog(id, delay);
    watchProgress(id);
    std::weak_ptr<AppleTVRemoteServer> weak = weak_from_this();
    auto& loop = this->loop();
    connection->setStateHandler([weak, id, &loop](const platform::ConnectionState& state) {
        using Kind = platform::ConnectionState::Kind;
        if (state.kind != Kind::failed && state.kind != Kind::cancelled) return;
        loop.post([weak, id] {
            if (auto self = weak.lock()) self->closeConnection(id);
        });
    });
    connection->start();
    receiveLoop(id);
}

bool AppleTVRemoteServer::isDisplaceable(base::Uuid id, const Peer& peer) const {
    if (pendingPairing_ && pendingPairing_->connectionID == id) return false;
    return !std::holds_alternative<CompanionSession::Setup>(peer.session.authentication());
}

// Room for one more unverified connection from `source`. Within the address's share and the
// budget of all strangers it simply joins. Otherwise a connection gives way: the address's own
// oldest when its share is what is full, else a stranger's: of the /64 (an IPv4 address is its own)
// that holds the most, then of its address that holds the most. What a holder lost lately counts
// as held only when it holds more than one, so a host that keeps reopening what the host closed
// yields before a phone, but a phone whose address once lost a connection is not taken for a flood
// from a new address per connection. Within an address a connection the host never answered goes
// before one it did, and ties go to the oldest. A connection the host answered within the grace is
// left alone while anything else may give way. An address that proved a paired key lately is
// outside the strangers' budget: its newcomers need only room among all connections, and
// strangers never displace its connections. Without any connection that may be displaced the
// newcomer is refused before it costs anything.
bool AppleTVRemoteServer::makeRoomForNewcomer(const std::string& source) {
    const auto now = clock_.monotonicTime();
    const auto sooner = [&](base::Uuid id, base::Uuid other) {
        const auto& a = connections_.at(id);
        const auto& b = connections_.at(other);
        if ((a.answered > 0) != (b.answered > 0)) return a.answered == 0;
        return a.order < b.order;
    };
    const auto progressing = [&](const Peer& peer) {
        return peer.answered > 0 && now - peer.answeredAt < progressingGrace;
    };
    struct Holding {
        std::size_t held = 0;
        std::optional<base::Uuid> candidate;
    };
    // Within the newcomer's own address beyond its share: a connection that has said nothing for a
    // while goes first, the oldest of those; a young one only after them, the newest first. A host
    // that keeps reopening what the host closed then turns over its own newest connections, not a
    // phone's that came just before them and is about to speak.
    const auto soonerOwn = [&](base::Uuid id, base::Uuid other) {
        const auto& a = connections_.at(id);
        const auto& b = connections_.at(other);
        if (a.answered == 0 && b.answered == 0) {
            const bool aYoung = now - a.admittedAt < youngConnectionAge;
            const bool bYoung = now - b.admittedAt < youngConnectionAge;
            if (aYoung != bYoung) return bYoung;
            if (aYoung) return a.order > b.order;
        }
        return sooner(id, other);
    };
    Holding own;
    std::unordered_map<std::string, Holding> addresses;
    std::unordered_map<std::string, Holding> prefixes;
    std::size_t strangers = 0;
    bool idleStranger = false;
    for (const auto& [id, peer] : connections_) {
        if (peer.session.controller()) continue;
        if (peer.source == source) {
            ++own.held;
            if (isDisplaceable(id, peer) && (!own.candidate || soonerOwn(id, *own.candidate)))
                own.candidate = id;
        }
        if (sources_.isProven(peer.source, now)) continue;
        ++strangers;
        ++addresses[peer.source].held;
        ++prefixes[RemoteSourceLedger::prefixOf(peer.source)].held;
        if (isDisplaceable(id, peer) && !progressing(peer)) idleStranger = true;
    }
    std::optional<base::Uuid> victim;
    if (own.held >= maximumUnverifiedPerSource) {
        victim = own.candidate;
        if (!victim) return false;
    } else if ((!sources_.isProven(source, now) && strangers >= maximumUnverifiedConnections) ||
               connections_.size() >= maximumConnections) {
        for (const auto& [id, peer] : connections_) {
            if (peer.session.controller() || sources_.isProven(peer.source, now) || !isDisplaceable(id, peer))
                continue;
            if (idleStranger && progressing(peer)) continue;
            for (auto* holding :
                 {&addresses[peer.source], &prefixes[RemoteSourceLedger::prefixOf(peer.source)]}) {
                if (!holding->candidate || sooner(id, *holding->candidate)) holding->candidate = id;
            }
        }
        // The holder with the largest claim, ties to the one whose candidate is oldest.
        const auto pick = [&](const std::unordered_map<std::string, Holding>& holders, auto&& admits) {
            const std::pair<const std::string, Holding>* chosen = nullptr;
            double most = -1;
            for (const auto& holder : holders) {
                const auto& [key, holding] = holder;
                if (!holding.candidate || !admits(key)) continue;
                const double claim =
                    static_cast<double>(holding.held) + (holding.held > 1 ? sources_.waste(key, now) : 0.0);
                if (claim > most || (claim == most && connections_.at(*holding.candidate).order <
                                                          connections_.at(*chosen->second.candidate).order)) {
                    most = claim;
                    chosen = &holder;
                }
            }
            return chosen;
        };
        const auto* prefix = pick(prefixes, [](const std::string&) { return true; });
        if (!prefix) return false;
        const auto* address = pick(addresses, [&](const std::string& key) {
            return RemoteSourceLedger::prefixOf(key) == prefix->first;
        });
        victim = address ? address->second.candidate : prefix->second.candidate;
        if (!victim) return false;
    }
    if (victim) closeConnection(*victim);
    return true;
}

void AppleTVRemoteServer::markHeard(base::Uuid id) {
    auto found = connections_.find(id);
    if (found == connections_.end()) return;
    ++found->second.progress;
    watchProgress(id);
}

void AppleTVRemoteServer::watchProgress(base::Uuid id) {
    auto found = connections_.find(id);
    if (found == connections_.end()) return;
    found->second.progressWatch.cancel();
    if (found->second.session.controller()) return;
    std::weak_ptr<AppleTVRemoteServer> weak = weak_from_this();
    auto& clock = clock_;
    const auto seen = found->second.progress;
    found->second.progressWatch = base::spawn(loop(), [weak, &clock, id, seen]() -> base::Awaitable<void> {
        const bool slept = co_await clock.sleep(firstFrameDeadline);
        if (!slept) co_return;
        auto self = weak.lock();
        if (!self) co_return;
        auto found = self->connections_.find(id);
        if (found == self->connections_.end() || found->second.progress != seen ||
            found->second.session.controller())
            co_return;
        // A phone whose user is asked to pair, or is typing the PIN, waits as long as the
        // acceptance watchdog lets it.
        if (!self->isDisplaceable(id, found->second)) co_return;
        self->closeConnection(id);
    });
}

void AppleTVRemoteServer::dropSource(const std::string& source) {
    std::vector<base::Uuid> dropped;
    for (const auto& [id, peer] : connections_)
        if (peer.source == source && !peer.session.controller()) dropped.push_back(id);
    for (const auto& id : dropped) closeConnection(id);
}

void AppleTVRemoteServer::startWatchdog(base::Uuid id, double delay) {
    auto found = connections_.find(id);
    if (found == connections_.end()) return;
    found->second.watchdog.cancel();
    std::weak_ptr<AppleTVRemoteServer> weak = weak_from_this();
    auto& clock = clock_;
    found->second.watchdog = base::spawn(loop(), [weak, &clock, id, delay]() -> base::Awaitable<void> {
        const bool slept = co_await clock.sleep(delay);
        if (!slept) co_return;
        if (auto self = weak.lock()) self->expireConnection(id);
    });
}

void AppleTVRemoteServer::expireConnection(base::Uuid id) {
    auto found = connections_.find(id);
    if (found != connections_.end() && found->second.session.controller()) return;
    closeConnection(id);
}

void AppleTVRemoteServer::receiveLoop(base::Uuid id) {
    auto found = connections_.find(id);
    if (found == connections_.end()) return;
    std::weak_ptr<AppleTVRemoteServer> weak = weak_from_this();
    auto& loop = this->loop();
    found->second.connection->receive(receiveSize, [weak, id, &loop](platform::ReceivedMessage message) {
        loop.post([weak, id, message = std::move(message)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            auto bytes = std::move(message.content);
            const bool complete = message.isComplete;
            const bool failed = message.error.has_value();
            base::spawn(self->loop(), [self, id, bytes = std::move(bytes), complete, failed]() mutable {
                return self->handleIncomingData(id, std::move(bytes), complete, failed);
            });
        });
    });
}

bool AppleTVRemoteServer::isCurrent(const Arrival& arrival) const {
    return generation_ == arrival.generation && connections_.contains(arrival.id);
}

base::Awaitable<void> AppleTVRemoteServer::handleIncomingData(base::Uuid id, std::optional<base::Bytes> bytes,
                                                              bool complete, bool failed) {
    auto found = connections_.find(id);
    if (found == connections_.end() || !trust_) co_return;
    const Arrival arrival{
        id,          found->second.lane, found->second.source, found->second.session.controller().has_value(),
        generation_, trust_->identity};
    if (bytes && !bytes->empty()) {
        switch (arrival.lane) {
            case Lane::companion: {
                auto frames = found->second.decoder.append(*bytes);
                if (!frames) {
                    reject(arrival, frames.error());
                    co_return;
                }
                if (!frames->empty()) markHeard(id);
                for (const auto& frame : *frames) {
                    auto outcome = co_await handleCompanionFrame(arrival, frame);
                    if (!outcome) {
                        reject(arrival, outcome.error());
                        co_return;
                    }
                    if (*outcome == FrameOutcome::silent) co_return;
                }
                break;
            }
            case Lane::mrp: {
                auto consumed = handleMediaRemote(found->second, *bytes);
                if (!consumed) {
                    reject(arrival, consumed.error());
                    co_return;
                }
                if (*consumed) markHeard(id);
                break;
            }
            case Lane::airplay: {
                if (auto answered = handleAirPlay(id, *bytes); !answered) reject(arrival, answered.error());
                co_return;
            }
        }
    }
    if (!connections_.contains(id)) co_return;
    if (complete || failed) {
        closeConnection(id);
    } else {
        receiveLoop(id);
    }
}

// Media-remote messages are length-prefixed (7 bits a byte, least significant first, at most 4
// bytes); they are bounded and dropped, never answered.
RemoteResult<bool> AppleTVRemoteServer::handleMediaRemote(Peer& peer, std::span<const std::uint8_t> bytes) {
    auto& buffer = peer.mrpBuffer;
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
    if (buffer.size() > mrpBufferLimit) return failure(RemoteProtocolError::tooLarge);
    std::size_t offset = 0;
    while (offset < buffer.size()) {
        std::uint64_t length = 0;
        std::size_t prefix = 0;
        bool ended = false;
        while (prefix < 4 && offset + prefix < buffer.size()) {
            const auto byte = buffer[offset + prefix];
            length |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * prefix);
            ++prefix;
            if ((byte & 0x80) == 0) {
                ended = true;
                break;
            }
        }
        if (length > mrpMessageLimit) return failure(RemoteProtocolError::tooLarge);
        if (!ended) {
            if (prefix == 4) return failure(RemoteProtocolError::malformed);
            break;
        }
        if (buffer.size() - offset - prefix < length) break;
        offset += prefix + length;
    }
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
    return offset > 0;
}

// Whatever the first chunk holds gets the fixed answer, and the connection ends once it is sent.
RemoteResult<bool> AppleTVRemoteServer::handleAirPlay(base::Uuid id, std::span<const std::uint8_t> bytes) {
    if (bytes.size() > airPlayRequestLimit) return failure(RemoteProtocolError::tooLarge);
    auto found = connections_.find(id);
    ++found->second.progress;
    std::weak_ptr<AppleTVRemoteServer> weak = weak_from_this();
    auto& loop = this->loop();
    found->second.connection->send(base::Bytes(airPlayReply.begin(), airPlayReply.end()),
                                   [weak, id, &loop](std::optional<platform::TransportError>) {
                                       loop.post([weak, id] {
                                           if (auto self = weak.lock()) self->closeConnection(id);
                                       });
                                   });
    return true;
}

void AppleTVRemoteServer::sendFrame(base::Uuid id, const CompanionFrame& frame) {
    auto found = connections_.find(id);
    if (found == connections_.end()) return;
    std::weak_ptr<AppleTVRemoteServer> weak = weak_from_this();
    auto& loop = this->loop();
    found->second.connection->send(frame.wire(),
                                   [weak, id, &loop](std::optional<platform::TransportError> error) {
                                       if (!error) return;
                                       loop.post([weak, id] {
                                           if (auto self = weak.lock()) self->closeConnection(id);
                                       });
                                   });
}

void AppleTVRemoteServer::flushPendingAudioFeedback(base::Uuid id) {
    auto found = connections_.find(id);
    if (found == connections_.end() || found->second.processing || !found->second.pendingAudioFeedback)
        return;
    auto frames = found->second.session.updateAudio(volume_, muted_);
    if (!frames) {
        closeConnection(id);
        return;
    }
    found->second.pendingAudioFeedback = false;
    for (const auto& frame : *frames) sendFrame(id, frame);
}

std::optional<RemoteSession> AppleTVRemoteServer::remoteSession(base::Uuid id) const {
    auto found = connections_.find(id);
    if (found == connections_.end()) return std::nullopt;
    const auto& controller = found->second.session.controller();
    if (!controller || revoked_.contains(controller->id)) return std::nullopt;
    return RemoteSession{id, controller->id, controller->name};
}

void AppleTVRemoteServer::closeConnection(base::Uuid id) {
    auto found = connections_.find(id);
    if (found == connections_.end()) return;
    auto peer = std::move(found->second);
    connections_.erase(found);
    if (pendingPairing_ && pendingPairing_->connectionID == id) {
        auto pending = std::exchange(pendingPairing_, std::nullopt);
        pending->answer->finish(false);
    }
    const bool verified = peer.session.controller().has_value();
    if (verified || tellsStranger(peer.source))
        logger_.notice("Closed connection={} verified={}", base::pub(id.upperText()), verified);
    // An answered AirPlay request is all that lane is for; any other connection that ends
    // without proving a key was wasted on its address.
    if (!verified && !(peer.lane == Lane::airplay && peer.progress > 0))
        sources_.countWaste(peer.source, clock_.monotonicTime());
    peer.watchdog.cancel();
    peer.progressWatch.cancel();
    peer.connection->setStateHandler({});
    peer.connection->cancel();
    if (verified) emit(AppleTVRemoteEvent::Disconnected{id});
}

}  // namespace tarnwick
