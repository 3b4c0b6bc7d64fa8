// The three lanes: their listeners, the listeners' state reports, and the Bonjour services with
// the TXT records a phone reads them by.
#include "Tarnwick/AppleTVRemoteServerActor.hpp"

namespace tarnwick {

// Opens one network listener per lane, follows each one's state, and publishes a Bonjour service
// for every lane that becomes ready. Listener callbacks do no work where they run: they post to
// the server's loop, holding the server only weakly, and carry the generation they were made for,
// so that reports from an earlier one are dropped. A ready lane is published through publishLane,
// and once all lanes are ready a single Ready event goes out. A lane that waits or fails stops the
// listeners and emits Failed.
RemoteResult<void> AppleTVRemoteServer::createListener(Lane lane, std::uint64_t generation) {
    auto made = transport_->makeListener();
    if (!made) {
        logger_.error("Listener unavailable lane={} error={}", base::pub(rawValue(lane)),
                      base::pub(made.error().description));
        return failure(RemoteProtocolError::invalidState);
    }
    auto listener = *made;
    std::weak_ptr<AppleTVRemoteServer> weak = weak_from_this();
    auto& loop = this->loop();
    listener->setStateHandler([weak, lane, generation, &loop](const platform::ListenerState& state) {
        loop.post([weak, lane, generation, state] {
            if (auto self = weak.lock()) self->handleListenerState(lane, state, generation);
        });
    });
    listener->setNewConnectionHandler(
        [weak, lane, generation, &loop](std::shared_ptr<platform::StreamConnection> connection) {
            loop.post([weak, lane, generation, connection = std::move(connection)]() mutable {
                if (auto self = weak.lock()) {
                    self->acceptConnection(std::move(connection), lane, generation);
                } else {
                    // With the server gone nobody would own this connection, so it is ended here.
                    connection->cancel();
                }
            });
        });
    if (auto previous = listeners_.find(lane); previous != listeners_.end()) {
        // The replaced listener loses its handlers before it is cancelled. It may carry the same
        // generation as the new one, so a late report from it would pass the generation check and
        // be taken for the new listener's.
        previous->second.listener->setStateHandler({});
        previous->second.listener->setNewConnectionHandler({});
        previous->second.listener->cancel();
        if (previous->second.registration) previous->second.registration->cancel();
    }
    // The entry must exist before start, because handleListenerState and acceptConnection ignore a
    // lane that is not in listeners_.
    listeners_[lane] = LaneListener{listener, nullptr};
    listener->start();
    return {};
}

void AppleTVRemoteServer::handleListenerState(Lane lane, const platform::ListenerState& state,
                                              std::uint64_t generation) {
    if (generation != generation_ || !listeners_.contains(lane)) return;
    using Kind = platform::ListenerState::Kind;
    switch (state.kind) {
        // Waiting counts as failure: a lane that cannot listen now takes the others down with it
        // instead of leaving the server partly reachable.
        case Kind::waiting:
        case Kind::failed: {
            const auto description = state.error ? state.error->description : std::string("unknown");
            logger_.error("Listener unavailable lane={} error={}", base::pub(rawValue(lane)),
                          base::pub(description));
            stopListeners();
            emit(AppleTVRemoteEvent::Failed{"network"});
            return;
        }
        case Kind::ready: {
            // A set, so a lane that reports ready twice still counts once towards the total.
            ready_.insert(lane);
            const auto port = listeners_[lane].listener->port().value_or(0);
            logger_.notice("Listener ready lane={} port={}", base::pub(rawValue(lane)), port);
            publishLane(lane);
            if (ready_.size() == std::size(allLanes) && !announced_) {
                announced_ = true;
                emit(AppleTVRemoteEvent::Ready{});
            }
            return;
        }
        default: return;
    }
}

std::optional<AdvertisedService> AppleTVRemoteServer::advertisedService(Lane lane) const {
    if (!trust_) return std::nullopt;
    return makeAdvertisedService(lane, trust_->identity, name_, pairing_.has_value());
}

// The service goes out once the lane has its port; a lane that reports ready again keeps its
// registration and only refreshes it.
void AppleTVRemoteServer::publishLane(Lane lane) {
    auto entry = listeners_.find(lane);
    auto service = advertisedService(lane);
    // Without a publisher, a listener or adopted trust nothing is advertised, and the lane itself
    // goes on listening.
    if (!publisher_ || entry == listeners_.end() || !service) return;
    platform::BonjourService published{service->name, service->type,
                                       entry->second.listener->port().value_or(0), service->txt};
    if (entry->second.registration) {
        entry->second.registration->update(published);
        return;
    }
    std::weak_ptr<AppleTVRemoteServer> weak = weak_from_this();
    auto& loop = this->loop();
    const auto generation = generation_;
    entry->second.registration = publisher_->publish(
        published, [weak, &loop, lane, generation](const platform::BonjourRegistrationChange& change) {
            if (change.kind != platform::BonjourRegistrationChange::Kind::failed) return;
            const auto description = change.error ? change.error->description : std::string("unknown");
            loop.post([weak, lane, generation, description] {
                auto self = weak.lock();
                if (!self || self->generation_ != generation) return;
                // The lane still listens; phones that know its address can still reach it.
                self->logger_.error("Advertising failed lane={} error={}", base::pub(rawValue(lane)),
                                    base::pub(description));
            });
        });
}

void AppleTVRemoteServer::updateAdvertisedServices() {
    if (!trust_) return;
    for (const auto& [lane, entry] : listeners_) {
        // Lanes not yet published are skipped. They read the current name and pairing state when
        // they become ready, so nothing is lost.
        if (entry.registration) publishLane(lane);
    }
}

}  // namespace tarnwick
