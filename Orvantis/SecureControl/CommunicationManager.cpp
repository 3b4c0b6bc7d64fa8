/*
 * Sits between the secure control server and the app, turning server callbacks into a table of
 * live connections and publishing one overall state and peer name from it. Each change to the
 * table is followed by refreshConnectionState or publishDisconnected. Callbacks and delayed work
 * capture a weak copy of lifetime_ and test it before touching the object. Sleep teardown runs as
 * restartTask_, which start, or a stop that asks for it, can call off.
 */
#include "Orvantis/SecureControl/CommunicationManager.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <set>

#include "Base/DeviceIdentifier.hpp"
#include "Base/Log.hpp"
#include "Orvantis/Pairing/PairingEndpointSelection.hpp"
#include "Orvantis/Pointer/UnavailablePointerUDPRealtimeReceiver.hpp"
#include "Orvantis/SecureControl/SecureControlEnvelope.hpp"
#include "Orvantis/Wire/CommandResult.hpp"

namespace orvanta {

namespace {

using RouteKind = ConnectionRouteState::Kind;

const base::Logger& pairingNetworkLog() {
    static const base::Logger instance("org.velmark.orvanta", "PairingNetwork");
    return instance;
}

bool isInProgress(RouteKind kind) {
    return kind == RouteKind::discovering || kind == RouteKind::connecting ||
           kind == RouteKind::authenticating || kind == RouteKind::waiting;
}

}  // namespace

// Several members are read from collaborators.server before the last initialiser moves it into the
// server. Members are initialised in declaration order, so secureControlServer_ has to stay
// declared after them.
CommunicationManager::CommunicationManager(Collaborators collaborators)
    : credentials_(collaborators.server.credentials),
      defaults_(collaborators.server.defaults),
      environment_(collaborators.server.environment),
      timeSource_(collaborators.server.timeSource),
      loopbackListenerHosts_(std::move(collaborators.loopbackListenerHosts)),
      networkInterfaces_(collaborators.networkInterfaces),
      permissions_(collaborators.permissions),
      showAccessibilityTrustPrompt_(std::move(collaborators.showAccessibilityTrustPrompt)),
      makePointerUDPReceiver_(
          collaborators.makePointerUDPReceiver
              ? std::move(collaborators.makePointerUDPReceiver)
              : PointerUDPRealtimeReceiver::Factory(&UnavailablePointerUDPRealtimeReceiver::make)),
      pairingPathMonitor_(std::move(collaborators.pathMonitor)),
      secureControlServer_(std::make_unique<SecureControlServer>(std::move(collaborators.server))) {
    wireServerCallbacks();
}

// Dropping lifetime_ comes first, so whatever the cancels below set off finds the guards expired.
// The receiver map is emptied by the exchange before the loop, so a cancel can't alter the map
// being walked.
CommunicationManager::~CommunicationManager() {
    lifetime_.reset();
    restartTask_.cancel();
    // A start still pending hears of the cancel and answers its negotiation, which finds the
    // facade gone and falls back to the WebSocket.
    for (auto& [sessionID, receiver] : std::exchange(pointerUDPReceivers_, {})) receiver->cancel();
}

// MARK: - Server events

void CommunicationManager::wireServerCallbacks() {
    auto& server = *secureControlServer_;
    // Each callback captures both this and the weak guard; the guard has to be tested before any
    // member is used, since this alone says nothing about whether the object still exists.
    const Weak weak = lifetime_;
    server.onServiceStatusChange = [this, weak](const SecureControlServiceStatus& status) {
        if (weak.expired()) return;
        logServiceStatus(status);
        if (onPairingServiceStatusChange) onPairingServiceStatusChange(status);
    };
    server.onPairingProvisioned = [this, weak](const std::string& deviceID) {
        if (!weak.expired() && onPairingProvisioned) onPairingProvisioned(deviceID);
    };
    server.onAuthenticated = [this, weak](const InboundCommandContext& context, const std::string& peerName) {
        if (!weak.expired()) handleAuthenticated(context, peerName);
    };
    server.onRouteStateChange =
        [this, weak](const std::string& deviceID, const std::optional<std::string>& displayName,
                     const base::Uuid& connectionID, const ConnectionRouteState& state) {
            if (!weak.expired()) handleRouteStateChange(deviceID, displayName, connectionID, state);
        };
    server.onDisconnected = [this, weak](const std::optional<std::string>& deviceID,
                                         const base::Uuid& connectionID) {
        if (!weak.expired()) handleDisconnected(deviceID, connectionID);
    };
}

// The lines a user reads to know whether and where phones can reach this computer.
void CommunicationManager::logServiceStatus(const SecureControlServiceStatus& status) {
    using SocketKind = SecureControlSocketState::Kind;
    // Logs once per listening port, however often the same status is repeated. Leaving the ready
    // state forgets the port, so a later return to the same port is logged again.
    if (status.socket.kind == SocketKind::ready && loggedListeningPort_ != status.socket.port) {
        loggedListeningPort_ = status.socket.port;
        std::string addresses;
        // Without fixed loopback hosts the addresses come from the preferred interfaces; with
        // them, only those hosts are listed.
        if (loopbackListenerHosts_.empty()) {
            const auto names = pairingPathMonitor_.preferredInterfaceNames();
            for (const auto& endpoint :
                 pairingBootstrapInterfaceEndpoints(status.socket.port, names, networkInterfaces_))
                addresses += (addresses.empty() ? "" : ", ") + endpoint.host;
        } else {
            for (const auto& host : loopbackListenerHosts_)
                addresses += (addresses.empty() ? "" : ", ") + host;
        }
        pairingNetworkLog().notice(
            "listening for phones on port {} at {}; loopback only: {}", static_cast<int>(status.socket.port),
            base::pub(addresses.empty() ? std::string("no network address yet") : addresses),
            base::pub(loopbackListenerHosts_.empty() ? "no" : "yes"));
    } else if (status.socket.kind != SocketKind::ready) {
        loggedListeningPort_.reset();
    }

    using BonjourKind = SecureControlBonjourState::Kind;
    // A repeated failure of the same category stays quiet, while another category is logged. A
    // successful registration clears the memory, so the next failure is reported even if its
    // category is the same.
    if (status.bonjour.kind == BonjourKind::failed && loggedBonjourFailure_ != status.bonjour.category) {
        loggedBonjourFailure_ = status.bonjour.category;
        pairingNetworkLog().notice(
            "Bonjour is unavailable ({}); phones reach this computer through the "
            "addresses in the pairing code",
            base::pub(status.bonjour.category));
    } else if (status.bonjour.kind == BonjourKind::registered) {
        loggedBonjourFailure_.reset();
    }
}

void CommunicationManager::handleAuthenticated(const InboundCommandContext& context,
                                               const std::string& peerName) {
    // Overwrites any entry that route changes left for this connection, so the authenticated
    // device and name replace the earlier ones.
    activeConnections_[context.connectionID] =
        ActiveConnection{context.deviceID, peerName, ConnectionRouteState::of(RouteKind::ready)};
    refreshConnectionState(context.connectionID);
    promptForAccessibilityOnce();
}

void CommunicationManager::handleRouteStateChange(const std::string& deviceID,
                                                  const std::optional<std::string>& displayName,
                                                  const base::Uuid& connectionID,
                                                  const ConnectionRouteState& state) {
    // Idle means the connection no longer counts, so its entry goes. The refresh below may then be
    // given an id that is missing from the table, and falls back to the other connections.
    if (state.kind == RouteKind::idle) {
        activeConnections_.erase(connectionID);
    } else {
        activeConnections_[connectionID] = ActiveConnection{deviceID, displayName, state};
    }
    refreshConnectionState(connectionID);
}

void CommunicationManager::handleDisconnected(const std::optional<std::string>& deviceID,
                                              const base::Uuid& connectionID) {
    // Runs before the early return below, so receivers are cancelled even for a connection that
    // never reached the table.
    cancelPointerUDPReceivers(connectionID);

    std::optional<ActiveConnection> removed;
    if (auto found = activeConnections_.find(connectionID); found != activeConnections_.end()) {
        // The entry is moved out before it is erased, because its device and name are still needed
        // for the ended context below.
        removed = std::move(found->second);
        activeConnections_.erase(found);
    }
    std::optional<std::string> device = deviceID;
    // The server may not know the device any more; the table entry then supplies it.
    if (!device && removed) device = removed->deviceID;
    // A connection that never reached the table changes nothing that is shown.
    if (!device && !removed) return;

    if (device && connectionEndedHandler) {
        // Builds a context for the handler, as no command is at hand to supply one. The peer name
        // falls back to the device ID when none was recorded.
        const InboundCommandContext context{
            .routeKind = ConnectionRouteKind::secureWebSocket,
            .connectionID = connectionID,
            .deviceID = *device,
            .peerDisplayName = removed && removed->displayName ? *removed->displayName : *device,
            .socketReceivedAtMicros = std::nullopt,
            .requiresBoundCommandSignature = false,
            .isWithinCommandWindow = true,
        };
        // The entry is already gone here, so a handler that asks hasReadyConnection about this
        // connection gets false.
        connectionEndedHandler(context);
    }
    refreshConnectionState(std::nullopt);
}

// MARK: - Published state

void CommunicationManager::refreshConnectionState(const std::optional<base::Uuid>& preferred) {
    // Chooses what to show in a fixed order: the preferred connection if ready, then the first
    // ready one in map order, then connecting if one is in progress, else disconnected. So with
    // one phone ready and another authenticating, the result is connected.
    const ActiveConnection* chosen = nullptr;
    if (preferred) {
        auto found = activeConnections_.find(*preferred);
        if (found != activeConnections_.end() && found->second.state.kind == RouteKind::ready)
            chosen = &found->second;
    }
    for (auto it = activeConnections_.begin(); !chosen && it != activeConnections_.end(); ++it) {
        if (it->second.state.kind == RouteKind::ready) chosen = &it->second;
    }
    if (chosen) {
        connectionState.update(ConnectionState::connected);
        connectedPeerName.update(chosen->displayName.value_or(chosen->deviceID));
        return;
    }
    for (const auto& [id, connection] : activeConnections_) {
        if (isInProgress(connection.state.kind)) {
            // Only the state changes here; connectedPeerName keeps its last value until a
            // connection is ready or publishDisconnected clears it.
            connectionState.update(ConnectionState::connecting);
            return;
        }
    }
    publishDisconnected();
}

// Assigned only when they change: every subscriber redraws on each assignment, and connections
// come and go far more often than what they show does.
void CommunicationManager::publishDisconnected() {
    connectionState.update(ConnectionState::disconnected);
    connectedPeerName.update(std::nullopt);
}

// Needs the same connection, a ready state and the same device ID. A context kept from a closed
// connection therefore fails, even if its phone has come back on a new one.
bool CommunicationManager::hasReadyConnection(const InboundCommandContext& context) const {
    if (context.routeKind != ConnectionRouteKind::secureWebSocket) return false;
    auto found = activeConnections_.find(context.connectionID);
    return found != activeConnections_.end() && found->second.state.kind == RouteKind::ready &&
           found->second.deviceID == context.deviceID;
}

void CommunicationManager::promptForAccessibilityOnce() {
    if (defaults_->boolean(accessibilityCheckedDefaultsKey)) return;
    // Stored before the trust check, so the first authenticated connection uses up the one chance:
    // if access is already trusted or no prompt was supplied, later connections don't ask either.
    defaults_->set(accessibilityCheckedDefaultsKey, true);
    if (permissions_.isAccessibilityTrusted() || !showAccessibilityTrustPrompt_) return;
    // The object can be destroyed during the delay, hence the weak guard on the timer.
    timeSource_.loop().callAfter(accessibilityPromptDelaySeconds, [this, weak = Weak(lifetime_)] {
        if (!weak.expired()) showAccessibilityTrustPrompt_();
    });
}

// MARK: - Start, stop, sleep

base::Awaitable<SecureControlServer::Readiness> CommunicationManager::start() {
    // Done before the caller first waits, so a sleep teardown queued behind this call cannot run.
    restartTask_.cancel();
    restartTask_ = {};
    secureControlServer_->start();
    // This is a plain function that returns the server's awaitable, so the lines above run at the
    // call itself. As a coroutine it would put them off until it was awaited.
    return secureControlServer_->waitUntilReady();
}

void CommunicationManager::stop(bool cancellingRestart) {
    // With false, a pending restartTask_ is left alone and can still run after the stop.
    if (cancellingRestart) {
        restartTask_.cancel();
        restartTask_ = {};
    }
    stopServerAndChannels();
}

void CommunicationManager::stopServerAndChannels() {
    // The server stops first, then the receivers and the table are cleared, so the published state
    // ends as disconnected whatever the table held before.
    secureControlServer_->stop();
    cancelAllPointerUDPReceivers();
    activeConnections_.clear();
    publishDisconnected();
}

void CommunicationManager::disconnectAll() {
    std::vector<std::shared_ptr<SecureControlServer::ClientRecord>> clients;
    // Copies the client pointers first, so closing one can't disturb the loop over the server's
    // own collection and each record stays alive until it is closed. The server itself isn't
    // stopped here.
    for (const auto& [id, client] : secureControlServer_->clients()) clients.push_back(client);
    for (const auto& client : clients) secureControlServer_->closeClient(client);
    cancelAllPointerUDPReceivers();
    activeConnections_.clear();
    publishDisconnected();
}

void CommunicationManager::prepareForSystemSleep(std::function<void()> whenDone) {
    // A second request replaces the first; if the first is called off in time, its whenDone never
    // runs.
    restartTask_.cancel();
    restartTask_ = base::spawn(timeSource_.loop(), tearDownForSleep(lifetime_, this, std::move(whenDone)));
}

// Lifetime and self are parameters, so they live in the coroutine's own frame, and self is used
// only after the lifetime test. Each early exit skips whenDone, so the callback means the teardown
// was carried out.
base::Awaitable<void> CommunicationManager::tearDownForSleep(Weak lifetime, CommunicationManager* self,
                                                             std::function<void()> whenDone) {
    // Cancelled before it ever ran: the computer is no longer going to sleep on this request, so
    // the phones are not told it is.
    if (lifetime.expired()) co_return;
    if (co_await base::isCancelled()) co_return;
    self->broadcastSystemSleepNotice();
    // One turn of the loop: a wake or stop that is already queued may still call the teardown off.
    // (Two statements: g++ 12 miscompiles a co_await nested in another's arguments.)
    auto executor = co_await boost::asio::this_coro::executor;
    co_await boost::asio::post(executor, boost::asio::use_awaitable);
    // Both tests are repeated because the facade may have been destroyed, or the task cancelled,
    // during the turn just given away.
    if (lifetime.expired()) co_return;
    if (co_await base::isCancelled()) co_return;
    // Let go before whenDone runs; clearing it afterwards would wipe out a new restart task set
    // from that callback.
    self->restartTask_ = {};
    // Closes the clients one by one before the server stops. The stop then repeats the clearing,
    // which does nothing on an empty table.
    self->disconnectAll();
    self->stopServerAndChannels();
    if (whenDone) whenDone();
}

void CommunicationManager::broadcastSystemSleepNotice() {
    const CommandResult notice{
        .action = std::string(systemSleepAction), .ok = true, .timestamp = timeSource_.wallTime()};
    auto payload = SecureControlEnvelope::encodeResult(notice);
    // A notice that can't be encoded is skipped, and the teardown goes on without it.
    if (!payload) return;
    // One notice per phone, on the first of its ready connections.
    std::set<std::string> notified;
    // Recipients are gathered before anything is sent, so a send that changes the client
    // collection can't upset the loop over it.
    std::vector<std::shared_ptr<SecureControlServer::ClientRecord>> recipients;
    for (const auto& [id, client] : secureControlServer_->clients()) {
        if (client->state.kind != RouteKind::ready || !client->deviceID) continue;
        // IDs that normalise to the same value count as one phone; one that can't be normalised is
        // compared as it stands.
        const auto phone = base::normalizedDeviceIdentifier(*client->deviceID).value_or(*client->deviceID);
        // The insert reports true only for a phone not yet in the set: two ready connections of
        // one phone and one of another give two recipients.
        if (notified.insert(phone).second) recipients.push_back(client);
    }
    for (const auto& client : recipients)
        secureControlServer_->sendEnvelope(SecureControlEnvelope::Kind::result, *payload, client);
}

// MARK: - Pairing service

SecureControlServiceStatus CommunicationManager::serviceStatus() const {
    return secureControlServer_->serviceStatus();
}

void CommunicationManager::setPairingAdvertisement(bool enabled, std::optional<std::string> generation) {
    secureControlServer_->setPairingAdvertisement(enabled, std::move(generation));
}

base::Awaitable<void> CommunicationManager::reloadCredentials() {
    return secureControlServer_->reloadCredentials();
}

base::Awaitable<std::expected<void, PairingServiceReadinessError>> CommunicationManager::waitUntilReady() {
    // The error holds an optional reason, which is why the fallback below is needed to always hand
    // the caller a concrete one.
    auto ready = co_await secureControlServer_->waitUntilReady();
    if (ready) co_return std::expected<void, PairingServiceReadinessError>{};
    // A wait abandoned by its own caller ends like a stopped service: no readiness to report.
    co_return std::unexpected(ready.error().error.value_or(PairingServiceReadinessError::serviceStopped));
}

std::vector<PairingEndpoint> CommunicationManager::currentPairingEndpoints() {
    const auto socket = secureControlServer_->serviceStatus().socket;
    // Without a ready socket there is no port to offer, so callers must expect an empty list. The
    // list can also be empty while ready, if no interface yields an endpoint.
    if (socket.kind != SecureControlSocketState::Kind::ready) return {};
    const auto names = pairingPathMonitor_.preferredInterfaceNames();
    std::vector<PairingEndpoint> endpoints;
    if (loopbackListenerHosts_.empty()) {
        endpoints = pairingBootstrapInterfaceEndpoints(socket.port, names, networkInterfaces_);
    } else {
        // Loopback hosts keep their configured order and all share the socket's port.
        for (const auto& host : loopbackListenerHosts_) endpoints.push_back({host, socket.port});
    }

    std::string joinedNames;
    for (const auto& name : names) joinedNames += (joinedNames.empty() ? "" : ",") + name;
    std::string joinedEndpoints;
    for (const auto& endpoint : endpoints) {
        if (!joinedEndpoints.empty()) joinedEndpoints += ",";
        joinedEndpoints += endpoint.host + ":" + std::to_string(endpoint.port);
    }
    // Interface names and endpoints form one key, split by a bar, so a change on either side,
    // including a mere change of order, counts as new.
    std::string diagnostics = joinedNames + "|" + joinedEndpoints;
    // The endpoints are worked out afresh on each call; only the log line is held back when
    // nothing has changed, so frequent calls don't fill the log.
    if (diagnostics == lastPairingEndpointDiagnostics_) return endpoints;
    lastPairingEndpointDiagnostics_ = std::move(diagnostics);
    pairingNetworkLog().info("preferredInterfaces={} candidateCount={} orderedCandidates={}",
                             base::pub(joinedNames), static_cast<long>(endpoints.size()),
                             base::pub(joinedEndpoints));
    return endpoints;
}

}  // namespace orvanta
