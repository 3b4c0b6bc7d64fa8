// Admission, per-connection timers and the close path of the phone connections.

#include <algorithm>
#include <string>

#include "Orvantis/SecureControl/SecureControlServer.hpp"

#include <vector>

#include "Base/DeviceIdentifier.hpp"
#include "Orvantis/SecureControl/SecureControlLog.hpp"

namespace orvanta {

namespace {

using RouteKind = ConnectionRouteState::Kind;

// Log lines get the display name if there is one, then the device ID, then a fixed text, so a
// record without either still yields something readable.
std::string phoneName(const SecureControlClientRecord& client) {
    return client.displayName.value_or(client.deviceID.value_or("unknown phone"));
}

using Clients = std::map<base::Uuid, std::shared_ptr<SecureControlClientRecord>>;

// Callers subtract the result from the size of the same list: eight connections with three ready
// are logged as nonready=5. Both numbers must therefore come from one snapshot.
std::size_t countReady(const std::vector<std::shared_ptr<SecureControlClientRecord>>& clients) {
    return static_cast<std::size_t>(std::ranges::count_if(
        clients, [](const auto& client) { return client->state.kind == RouteKind::ready; }));
}

// The registered connections that proved a key, `except` left out.
std::vector<std::shared_ptr<SecureControlClientRecord>> clientsWithProvenKey(
    const Clients& clients, const SecureControlClientRecord* except) {
    // The copied pointers keep the records alive, so a caller may close connections while it holds
    // the list. The list doesn't follow the table, so it has to be built again after a close.
    std::vector<std::shared_ptr<SecureControlClientRecord>> found;
    for (const auto& [id, client] : clients) {
        if (client->hasProvenKey && client.get() != except) found.push_back(client);
    }
    return found;
}

}  // namespace

// The visit picks the overload for the alternative the error holds. A new alternative in
// ConnectionError needs its own overload, or its value could convert back to the variant and end
// up here again.
std::string SecureControlServer::errorCategory(const ConnectionError& error) {
    return std::visit([](const auto& value) { return errorCategory(value); }, error);
}

// Accepts null, so callbacks can pass the result of a weak lock without checking it first.
bool SecureControlServer::isRegistered(const std::shared_ptr<ClientRecord>& client) const {
    if (!client) return false;
    auto found = clients_.find(client->id);
    // The pointer is compared as well as the ID: only the very record in the table counts, and a
    // closed one that somebody still holds does not.
    return found != clients_.end() && found->second == client;
}

// Covers the whole table, connections still in their handshake included. Admission uses the
// overload below with a narrower list instead.
std::vector<SecureControlCapacityEvictionPolicy::Candidate> SecureControlServer::evictionCandidates() const {
    std::vector<std::shared_ptr<ClientRecord>> all;
    for (const auto& [id, client] : clients_) all.push_back(client);
    return evictionCandidates(all);
}

std::vector<SecureControlCapacityEvictionPolicy::Candidate> SecureControlServer::evictionCandidates(
    const std::vector<std::shared_ptr<ClientRecord>>& clients) {
    std::vector<SecureControlCapacityEvictionPolicy::Candidate> candidates;
    candidates.reserve(clients.size());
    for (const auto& client : clients) {
        // A candidate is a copy of values, so the policy never touches a record and answers with
        // an ID that must be looked up again. Any one of the four pairing signs is enough to mark
        // a pairing in progress.
        candidates.push_back({
            .id = client->id,
            .acceptedAt = client->acceptedAt,
            .isReady = client->state.kind == RouteKind::ready,
            .isTerminalDraining =
                client->bootstrapTerminalDrain->state() == BootstrapTerminalDrain::State::draining,
            .isPairingInProgress =
                client->isPendingCredentialRoute || client->bootstrapChallenge.has_value() ||
                client->bootstrapResponseAttempt.has_value() || client->acceptedHelloInFlight,
        });
    }
    return candidates;
}

// Admission happens twice. A new TCP connection only joins the pool of handshakes in progress,
// where one gives way when the pool is full: first a connection whose peer never said a word, then
// the oldest. A stranger who opens connections and never finishes the TLS handshake cannot hold
// more than that pool, never touches a phone that proved its key, and cannot push out a phone in
// the middle of its handshake with silent connections. Once the transport is ready (the peer used
// a key we issued), the connection joins the client table under the client limit, with its own
// eviction of idle connections.
void SecureControlServer::acceptConnection(std::shared_ptr<platform::TransportConnection> connection) {
    // The clamp comes before the cast: a configured 0 or -1 becomes 1, whereas casting -1 directly
    // would give an enormous limit.
    const std::size_t handshakeLimit =
        static_cast<std::size_t>(std::max(1, configuration_.maximumPendingHandshakes));
    // Silence outweighs age: a silent connection accepted at 50 gives way before one accepted at
    // 10 that has started its handshake. The ID breaks ties, so the choice doesn't depend on the
    // order of the table.
    const auto givesWayBefore = [](const SecureControlClientRecord& a, const SecureControlClientRecord& b) {
        if (a.hasStartedHandshake != b.hasStartedHandshake) return !a.hasStartedHandshake;
        if (a.acceptedAt != b.acceptedAt) return a.acceptedAt < b.acceptedAt;
        return a.id < b.id;
    };
    // One pass per choice: this runs for every connection of a flood. The transport's reports
    // reach this loop late during a burst, so the chosen one is asked directly: one whose peer
    // has spoken meanwhile is marked and another is chosen.
    for (;;) {
        // Count and victim start afresh in each pass. A repeated pass follows only after one more
        // record was marked as started, and this loop never clears that mark, so the passes come
        // to an end.
        std::size_t handshaking = 0;
        SecureControlClientRecord* victim = nullptr;
        for (const auto& [id, client] : clients_) {
            // Connections with a proven key are neither counted nor chosen here; their limit is
            // applied in admitProvenConnection.
            if (client->hasProvenKey) continue;
            ++handshaking;
            // The cheap comparison runs first, so the transport is asked only about a connection
            // that would replace the current choice.
            if (victim && !givesWayBefore(*client, *victim)) continue;
            // Its handshake may have finished while the report is still on its way to this loop.
            if (client->connection->state().kind == platform::ConnectionState::Kind::ready) continue;
            victim = client.get();
        }
        // With a limit of 256, a count of 255 lets the newcomer in directly, while 256 closes one
        // first. If every connection in the pool turns out to be ready already, there is no victim
        // and the newcomer joins above the limit.
        if (handshaking < handshakeLimit || !victim) break;
        if (!victim->hasStartedHandshake &&
            victim->connection->state().kind != platform::ConnectionState::Kind::setup) {
            victim->hasStartedHandshake = true;
            continue;
        }
        // Recorded before the close because victim is a raw pointer and the record may be gone
        // afterwards. The logged count still includes the victim.
        eventRecorder_->record(ConnectionReliabilityEventKind::connectionRejectedCapacity, victim->id,
                               "evicted-handshake pending=" + std::to_string(handshaking));
        closeClient(clients_.at(victim->id));
        break;
    }

    auto client =
        std::make_shared<ClientRecord>(base::Uuid::random(), connection, timeSource_.uptime(), timeSource_);
    // The record must be in the table before the connection starts, since reports for an
    // unregistered record are dropped.
    clients_[client->id] = client;
    eventRecorder_->record(ConnectionReliabilityEventKind::connectionAccepted, client->id);

    // Reports arrive on the transport's thread; they hop to the main loop and
    // only act when the very same record still owns the very same connection.
    std::weak_ptr<platform::TransportConnection> weakConnection = connection;
    // The record owns the connection and the connection holds this handler. Strong pointers in the
    // handler would close that circle and keep both alive.
    std::weak_ptr<ClientRecord> weakClient = client;
    Life life = life_;
    auto& loop = timeSource_.loop();
    connection->setStateHandler(
        [this, life, weakConnection, weakClient, &loop](const platform::ConnectionState& state) {
            // This early check only saves a needless hop. The checks inside the posted work
            // decide, because the record can be closed while the report waits in the loop.
            if (life.expired() || weakConnection.expired() || weakClient.expired()) return;
            // The state is captured by value, as the posted work runs after the transport's
            // reference has ended.
            loop.post([this, life, weakConnection, weakClient, state] {
                auto client = weakClient.lock();
                auto connection = weakConnection.lock();
                if (life.expired() || !client || !connection) return;
                if (!isRegistered(client) || client->connection != connection) return;
                handleConnectionState(client, state);
            });
        });
    // Started last, with the record registered and the handler in place, so that no early report
    // is lost.
    connection->start();
}

// Closes at most one other connection to make room. With a limit of 8 and 8 others, closing one
// leaves 7 and the newcomer stays; if the policy names no victim, the newcomer itself is closed.
// After false the caller must stop, because the record is no longer registered.
bool SecureControlServer::admitProvenConnection(const std::shared_ptr<ClientRecord>& client) {
    // Set before the decision, so the connection leaves the handshake pool at once, and even a
    // refused one is reported through onDisconnected when it closes.
    client->hasProvenKey = true;
    const std::size_t limit = static_cast<std::size_t>(std::max(1, configuration_.maximumConcurrentClients));
    // The newcomer is left out, so reaching the limit here means there is no room for one more.
    auto others = clientsWithProvenKey(clients_, client.get());
    if (others.size() >= limit) {
        if (auto victim = SecureControlCapacityEvictionPolicy::selectVictim(evictionCandidates(others))) {
            if (auto found = clients_.find(*victim); found != clients_.end()) {
                // Both counts are taken before the close and describe the situation that forced
                // the eviction.
                const std::size_t active = others.size();
                const std::size_t ready = countReady(others);
                eventRecorder_->record(ConnectionReliabilityEventKind::connectionRejectedCapacity, *victim,
                                       "evicted-nonready active=" + std::to_string(active) +
                                           " ready=" + std::to_string(ready) +
                                           " nonready=" + std::to_string(active - ready));
                closeClient(found->second);
                // The old list still holds the closed record and would make the check below refuse
                // the newcomer.
                others = clientsWithProvenKey(clients_, client.get());
            }
        }
    }
    if (others.size() < limit) return true;
    eventRecorder_->record(
        ConnectionReliabilityEventKind::connectionRejectedCapacity, client->id,
        "rejected active=" + std::to_string(others.size()) + " ready=" + std::to_string(countReady(others)));
    secureControlLog().notice("phone refused: all {} connections are in use by phones",
                              static_cast<int>(limit));
    closeClient(client);
    return false;
}

// Runs on the main loop for reports that passed the checks in acceptConnection. Waiting starts the
// grace timer, ready leads through admission to the hello deadline and the first receive, and
// failed or cancelled ends in closeClient.
void SecureControlServer::handleConnectionState(const std::shared_ptr<ClientRecord>& client,
                                                const platform::ConnectionState& state) {
    using Kind = platform::ConnectionState::Kind;
    // A connection that is only draining its last bootstrap answer must not begin a new
    // authentication, nor be restarted by the grace timer; both branches below stop early for it.
    const bool draining = client->bootstrapTerminalDrain->state() == BootstrapTerminalDrain::State::draining;
    switch (state.kind) {
        case Kind::waiting:
            eventRecorder_->record(ConnectionReliabilityEventKind::connectionWaiting, client->id);
            client->state = ConnectionRouteState::of(RouteKind::waiting);
            reportRouteState(*client, client->state);
            if (draining) {
                client->waitingGraceTask.cancel();
                client->waitingGraceTask = {};
                return;
            }
            armWaitingGrace(client);
            return;
        case Kind::ready:
            eventRecorder_->record(ConnectionReliabilityEventKind::connectionReady, client->id);
            // The timer is stopped before the draining check, so it can't fire on a connection
            // that has recovered, whichever way this branch ends.
            client->waitingGraceTask.cancel();
            client->waitingGraceTask = {};
            if (draining) return;
            // A connection that becomes ready again after a restart still has its key marked as
            // proven and already counts towards the limit, so it skips admission.
            if (!client->hasProvenKey && !admitProvenConnection(client)) return;
            // Clearing the flag gives a later waiting period its own restart before the connection
            // is given up.
            client->waitingRestartIssued = false;
            client->state = ConnectionRouteState::of(RouteKind::authenticating);
            reportRouteState(*client, client->state);
            armHelloTimeout(client);
            client->receiveLoopID = base::Uuid::random();
            armReceive(client);
            return;
        case Kind::failed:
            closeClient(client, state.error ? std::optional<ConnectionError>(*state.error) : std::nullopt);
            return;
        case Kind::cancelled: closeClient(client); return;
        // The mark moves this connection behind the silent ones when acceptConnection looks for
        // one to close.
        case Kind::preparing: client->hasStartedHandshake = true; return;
        case Kind::setup: return;
    }
}

// The state is a parameter so that callers can report idle without changing the record.
// Connections without a device ID are not reported, so callers must report before they reset it.
void SecureControlServer::reportRouteState(const ClientRecord& client, const ConnectionRouteState& state) {
    if (client.deviceID && onRouteStateChange)
        onRouteStateChange(*client.deviceID, client.displayName, client.id, state);
}

void SecureControlServer::armHelloTimeout(const std::shared_ptr<ClientRecord>& client) {
    armHandshakeDeadline(client, helloTimeoutSeconds, false);
}

void SecureControlServer::armPendingCredentialTimeout(const std::shared_ptr<ClientRecord>& client) {
    armHandshakeDeadline(client, pendingCredentialTimeoutSeconds, true);
}

// Both deadlines share one task, so arming either replaces the other. The hello deadline spares a
// connection that is ready by then; the credential deadline looks only at whether the route is
// still pending, whatever the route state.
void SecureControlServer::armHandshakeDeadline(const std::shared_ptr<ClientRecord>& client, double seconds,
                                               bool pendingCredential) {
    client->handshakeTimeoutTask.cancel();
    // The record stores this task, so a strong capture would keep the record alive through its own
    // timer.
    std::weak_ptr<ClientRecord> weakClient = client;
    Life life = life_;
    auto& timeSource = timeSource_;
    client->handshakeTimeoutTask = base::spawn(
        timeSource.loop(),
        [this, life, weakClient, &timeSource, seconds, pendingCredential]() -> base::Awaitable<void> {
            if (!co_await timeSource.sleep(seconds)) co_return;
            // Locked only after the sleep, so a waiting timer doesn't hold a closed record. A null
            // result is caught by isRegistered.
            auto client = weakClient.lock();
            if (life.expired() || !isRegistered(client)) co_return;
            const bool expired =
                pendingCredential ? client->isPendingCredentialRoute : client->state.kind != RouteKind::ready;
            if (expired) closeClient(client, SecureControlError::connectionTimedOut());
        });
}

// Allows one restart per outage: the first expiry restarts the connection, and if it falls back to
// waiting, the second expiry closes it with a timeout. Each new waiting report begins the grace
// period again.
void SecureControlServer::armWaitingGrace(const std::shared_ptr<ClientRecord>& client) {
    client->waitingGraceTask.cancel();
    std::weak_ptr<ClientRecord> weakClient = client;
    Life life = life_;
    auto& timeSource = timeSource_;
    client->waitingGraceTask =
        base::spawn(timeSource.loop(), [this, life, weakClient, &timeSource]() -> base::Awaitable<void> {
            if (!co_await timeSource.sleep(waitingGraceSeconds)) co_return;
            auto client = weakClient.lock();
            if (life.expired() || !isRegistered(client)) co_return;
            if (client->waitingRestartIssued) {
                closeClient(client, SecureControlError::connectionTimedOut());
                co_return;
            }
            // Stays set across the restart and is cleared only when the connection becomes ready.
            client->waitingRestartIssued = true;
            eventRecorder_->record(ConnectionReliabilityEventKind::waitingRestartRequested, client->id);
            restartWaitingConnection(client);
        });
}

void SecureControlServer::restartWaitingConnection(const std::shared_ptr<ClientRecord>& client) {
    if (!isRegistered(client) || client->state.kind != RouteKind::waiting) return;
    // The record can lag behind the transport, so the transport is asked too: a connection that
    // has just recovered must not be restarted.
    if (client->connection->state().kind != platform::ConnectionState::Kind::waiting) return;
    client->waitingGraceTask.cancel();
    client->waitingGraceTask = {};
    // The phone must prove itself again on the restarted connection.
    if (client->deviceID) {
        // Both callbacks need the device ID, so they run before the identity is cleared below.
        reportRouteState(*client, ConnectionRouteState::of(RouteKind::idle));
        if (onDisconnected) onDisconnected(client->deviceID, client->id);
        client->deviceID.reset();
        client->displayName.reset();
        client->controlPSK.reset();
        client->isPendingCredentialRoute = false;
    }
    client->receiveLoopID = base::Uuid::random();
    client->state = ConnectionRouteState::of(RouteKind::connecting);
    // The handler from acceptConnection stays installed, so the restarted connection goes through
    // handleConnectionState again and gets a new hello deadline once ready.
    client->connection->restart();
}

// Identifiers that cannot be normalized are skipped; the rest of the set is still processed.
void SecureControlServer::disconnect(const std::set<std::string>& deviceIDs) {
    for (const auto& deviceID : deviceIDs) {
        if (base::normalizedDeviceIdentifier(deviceID)) closeClients(deviceID);
    }
}

// Both sides are compared in normalized form, so different spellings of one identifier match. A
// phone may have several connections; the one named by except stays open.
void SecureControlServer::closeClients(std::string_view deviceID, const std::optional<base::Uuid>& except) {
    const auto device = base::normalizedDeviceIdentifier(deviceID);
    if (!device) return;
    // Collect first: closing changes the table.
    std::vector<std::shared_ptr<ClientRecord>> matching;
    for (const auto& [id, client] : clients_) {
        if (except && id == *except) continue;
        if (client->deviceID && base::normalizedDeviceIdentifier(*client->deviceID) == device) {
            matching.push_back(client);
        }
    }
    // A callback during one close may already have closed another record in this list; closeClient
    // ignores that one.
    for (const auto& client : matching) closeClient(client);
}

// The close path for every case here, from timeouts to evictions. Calling it twice is harmless,
// because the second call finds the record unregistered and returns before any callback.
void SecureControlServer::closeClient(const std::shared_ptr<ClientRecord>& record,
                                      std::optional<ConnectionError> error) {
    if (!isRegistered(record)) return;
    // The caller's pointer may be the table's own entry, which the erase below destroys.
    const std::shared_ptr<ClientRecord> client = record;
    // Removed first, so callbacks and late timers triggered by the steps below no longer find the
    // record registered and cannot close it again.
    clients_.erase(client->id);

    eventRecorder_->record(ConnectionReliabilityEventKind::connectionClosed, client->id,
                           error ? std::optional(errorCategory(*error)) : std::nullopt);
    client->handshakeTimeoutTask.cancel();
    client->handshakeTimeoutTask = {};
    client->waitingGraceTask.cancel();
    client->waitingGraceTask = {};
    if (client->bootstrapResponseTask) {
        client->bootstrapResponseTask.cancel();
        client->bootstrapResponseTask = {};
        // The exchange empties the field before the attempt is reported as unsuccessful, so the
        // same attempt can't be finished from this record a second time.
        if (auto attempt = std::exchange(client->bootstrapResponseAttempt, std::nullopt)) {
            credentials_.finishBootstrapResponseAttempt(*attempt, false);
        }
    }
    client->bootstrapTerminalDrain->finish();
    // The transport still flushes what was queued (a result, a sleep notice)
    // before it closes.
    client->connection->setStateHandler(nullptr);
    // The handler is removed before the cancel, so the cancellation doesn't come back as another
    // state report.
    client->connection->cancel();

    if (client->deviceID) {
        secureControlLog().notice("phone disconnected: {}", base::pub(phoneName(*client)));
        reportRouteState(*client, ConnectionRouteState::of(RouteKind::idle));
    }
    // Nobody above this server ever heard of a connection whose peer proved no key; telling them
    // of its end would only cost the main loop for a stranger.
    if (onDisconnected && client->hasProvenKey) onDisconnected(client->deviceID, client->id);
}

InboundCommandContext SecureControlServer::makeContext(const ClientRecord& client,
                                                       std::optional<std::uint64_t> receivedAtMicros,
                                                       bool requiresBoundCommandSignature,
                                                       bool isWithinCommandWindow) const {
    // The signature and window flags are passed in by the caller and not worked out here, so each
    // caller answers for its own values.
    InboundCommandContext context{.routeKind = ConnectionRouteKind::secureWebSocket,
                                  .connectionID = client.id,
                                  .deviceID = client.deviceID.value_or(std::string()),
                                  .socketReceivedAtMicros = receivedAtMicros,
                                  .requiresBoundCommandSignature = requiresBoundCommandSignature,
                                  .isWithinCommandWindow = isWithinCommandWindow};
    // Without a display name the device ID stands in, taken from the context just built.
    context.peerDisplayName = client.displayName.value_or(context.deviceID);
    return context;
}

// No command is being judged at this point, so the two flags are fixed values and say nothing
// about what the connection requires of later commands.
void SecureControlServer::notifyAuthenticated(const std::shared_ptr<ClientRecord>& client) {
    if (!client->deviceID) return;
    const auto context = makeContext(*client, std::nullopt, false, true);
    secureControlLog().notice("phone connected: {}", base::pub(context.peerDisplayName));
    if (onAuthenticated) onAuthenticated(context, context.peerDisplayName);
}

// Follows up once a pairing reply was sent. The record is held weakly because it may have been
// closed in the meantime, in which case nothing happens.
void SecureControlServer::completeTransactionReply(const std::weak_ptr<ClientRecord>& weakClient,
                                                   std::optional<ConnectionError> sendError, bool wasAbort,
                                                   bool succeeded, PairingCredentialTransactionAction action,
                                                   bool promotedConnection) {
    auto client = weakClient.lock();
    if (!isRegistered(client)) return;
    // Checked before success or promotion: an abort or a failed send ends the connection whatever
    // the transaction achieved. An abort that was sent properly closes without an error.
    if (wasAbort || sendError) {
        closeClient(client, std::move(sendError));
        return;
    }
    // A promoted connection continues as an authenticated phone; the route state is reported
    // first, then the authentication.
    if (promotedConnection) {
        secureControlLog().notice("phone paired: {}", base::pub(phoneName(*client)));
        reportRouteState(*client, client->state);
        notifyAuthenticated(client);
        return;
    }
    // A successful prepare leaves the credential pending, so the phone now has a limited time to
    // complete it. This deadline replaces the hello deadline, and any other outcome leaves the
    // timers as they are.
    if (succeeded && action == PairingCredentialTransactionAction::prepare &&
        client->isPendingCredentialRoute) {
        armPendingCredentialTimeout(client);
    }
}

}  // namespace orvanta
