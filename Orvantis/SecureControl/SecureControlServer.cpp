/*
 * Runs the listener half of the phone server as a small state machine on the main loop.
 * buildListener creates a listener, handleListenerState follows it to ready and then publishes the
 * Bonjour service, and a failure goes through scheduleRestart back to buildListener. A credential
 * change takes the other path: runRebuild tears the old listener down, waits for its cancellation
 * and builds again until the installed revision matches the wanted one. listener_,
 * registrationID_, rebuildID_ and life_ let late callbacks and resumed coroutines find out that
 * they are stale. wantsRunning_ decides whether anything may be built at all.
 */
#include "Orvantis/SecureControl/SecureControlServer.hpp"

#include <algorithm>
#include <array>
#include <cerrno>

#include "Orvantis/SecureControl/SecureControlLog.hpp"

namespace orvanta {

namespace {

// Seconds before the next listener attempt, indexed by attempt; the last entry repeats.
constexpr std::array<double, 6> kRestartDelays{0, 0.5, 1, 2, 4, 5};
// A floor under the back-off table, used when a failed listener was refused permission: the first
// attempt would otherwise wait 0 seconds and be tried again at once.
constexpr double kPermissionRefusalMinimumDelay = 5;
// waitUntilReady polls through two such windows with one rebuild between them, so a caller may
// wait about 10 seconds plus the time of the rebuild.
constexpr double kReadinessWindowSeconds = 5;
constexpr double kReadinessPollSeconds = 0.05;
constexpr double kCancellationConfirmationSeconds = 1;
constexpr std::array<int, 3> kLocalNetworkPermissionCodes{-65571, -65570, -65555};

}  // namespace

// The references in the collaborators are kept, not copied, so those objects must outlive the
// server. Members are initialised in the order the class declares them, which is why timeSource_
// and credentials_ are already bound when the default recorder and the hello validator use them.
SecureControlServer::SecureControlServer(Collaborators collaborators)
    : credentials_(collaborators.credentials),
      transport_(collaborators.transport),
      bonjour_(collaborators.bonjour),
      defaults_(std::move(collaborators.defaults)),
      environment_(collaborators.environment),
      timeSource_(collaborators.timeSource),
      configuration_(collaborators.configuration),
      jitterSource_(collaborators.jitterSource ? std::move(collaborators.jitterSource)
                                               : std::make_shared<base::SystemControlJitterSource>()),
      eventRecorder_(collaborators.eventRecorder ? std::move(collaborators.eventRecorder)
                                                 : std::make_shared<ConnectionEventRecorder>(timeSource_)),
      helloValidator_(credentials_, timeSource_) {
    // Same condition as the one for storing the port in handleListenerState. With a fixed port, or
    // without Bonjour, the stored value is neither read nor written.
    if (configuration_.port == 0 && configuration_.advertisesBonjour)
        rememberedDynamicPort_ = loadRememberedPort();
}

SecureControlServer::~SecureControlServer() {
    // Goes first, so that whatever the cancellations below set off already finds its Life expired
    // and leaves the members alone.
    life_.reset();
    restartTask_.cancel();
    rebuildTask_.cancel();
    if (listener_) {
        detachListener(listener_, false);
        listener_->cancel();
    }
    // Coroutines waiting on the rebuild are released here; they check their Life on waking and
    // return without touching the server.
    if (rebuildSignal_) rebuildSignal_->finish(false);
    // Nobody is left to tell: connections just go, without callbacks.
    for (auto& [id, client] : std::exchange(clients_, {})) {
        client->handshakeTimeoutTask.cancel();
        client->waitingGraceTask.cancel();
        client->bootstrapResponseTask.cancel();
        client->connection->setStateHandler(nullptr);
        client->connection->cancel();
    }
}

// MARK: - Parameters and texts

std::optional<std::string> SecureControlServer::selectSubprotocol(const std::vector<std::string>& offered) {
    if (std::ranges::find(offered, subprotocol) != offered.end()) return std::string(subprotocol);
    return std::nullopt;
}

platform::ListenerParameters SecureControlServer::makeListenerParameters(
    std::vector<platform::TlsPskIdentity> identities) {
    platform::ListenerParameters parameters;
    // A silent peer is probed after 5 idle seconds and then at 2 second intervals, so three
    // unanswered probes give it up after about 5 + 3 × 2 = 11 seconds.
    parameters.reuseLocalAddress = true;
    parameters.tcp = {.noDelay = true,
                      .keepAlive = true,
                      .keepAliveIdleSeconds = 5,
                      .keepAliveIntervalSeconds = 2,
                      .keepAliveCount = 3,
                      .connectionTimeoutSeconds = 5,
                      .connectionDropTimeSeconds = 8};
    // An entry needs both halves to be usable in a handshake. The list may end up empty, and the
    // listener is then still created, with no identity to offer.
    std::erase_if(identities, [](const platform::TlsPskIdentity& entry) {
        return entry.identity.empty() || entry.key.empty();
    });
    parameters.identities = std::move(identities);
    parameters.webSocket.selectSubprotocol = &SecureControlServer::selectSubprotocol;
    parameters.webSocket.maximumMessageSize = maximumMessageSize;
    parameters.webSocket.automaticallyReplyToPing = true;
    return parameters;
}

// Both the capability list and the "pairing" flag come from the same argument, so they cannot
// disagree. A missing generation is sent as an empty value; the key itself is present in either
// case.
std::map<std::string, std::string> SecureControlServer::bonjourTXTRecord(
    const std::string& deviceID, bool pairingEnabled, const std::optional<std::string>& generation) {
    return {{"version", "2"},
            {"transport", "secure-control"},
            {"capabilities", pairingEnabled ? "commands,pointer,pairing-v2" : "commands,pointer"},
            {"pairing_version", "2"},
            {"id", deviceID},
            {"pairing", pairingEnabled ? "1" : "0"},
            {"generation", generation.value_or("")}};
}

// The instance name is part of the key, so differently named instances on one Mac keep separate
// ports.
std::string SecureControlServer::rememberedPortDefaultsKey(const platform::Environment& environment) {
    return "secureControl.rememberedPort." + platform::orvantaInstance(environment).value_or("default");
}

std::string SecureControlServer::errorCategory(const platform::TransportError& error) {
    switch (error.domain) {
        case platform::TransportError::Domain::posix: return "posix";
        case platform::TransportError::Domain::dns: return "dns";
        case platform::TransportError::Domain::tls: return "tls";
        case platform::TransportError::Domain::network: return "network";
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets the
    // compiler warn when a domain is added but not handled.
    return "transport";
}

std::string SecureControlServer::errorCategory(const SecureControlError&) {
    return "secure-control";
}

// Both domain and code must match: the same number reported in another domain is treated as an
// ordinary error.
bool SecureControlServer::isLocalNetworkPermissionRefusal(const platform::TransportError& error) {
    return error.domain == platform::TransportError::Domain::dns &&
           std::ranges::find(kLocalNetworkPermissionCodes, error.code) != kLocalNetworkPermissionCodes.end();
}

// MARK: - Status and remembered port

void SecureControlServer::updateServiceStatus(std::optional<SecureControlSocketState> socket,
                                              std::optional<SecureControlBonjourState> bonjour) {
    // An empty argument keeps that half of the status as it is. The new status is stored before
    // the callback runs, so a callback that asks serviceStatus() sees the same value it was
    // handed, and an unchanged status is not reported again.
    SecureControlServiceStatus next{socket.value_or(serviceStatus_.socket),
                                    bonjour.value_or(serviceStatus_.bonjour)};
    if (next == serviceStatus_) return;
    serviceStatus_ = std::move(next);
    if (onServiceStatusChange) onServiceStatusChange(serviceStatus_);
}

std::optional<std::uint16_t> SecureControlServer::loadRememberedPort() const {
    const auto stored = defaults_->integer(rememberedPortDefaultsKey(environment_)).value_or(0);
    // Checked before narrowing, because a stored 70000 would otherwise wrap to port 4464. A
    // missing value reads as 0 and is turned away by the same test.
    if (stored < 1 || stored > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(stored);
}

void SecureControlServer::rememberPort(std::uint16_t port) {
    rememberedDynamicPort_ = port;
    defaults_->set(rememberedPortDefaultsKey(environment_), port);
}

// Clears memory and defaults together, so neither the next build nor the next launch asks for this
// port again. The build then requests port 0 and the system picks one.
void SecureControlServer::forgetRememberedPort() {
    rememberedDynamicPort_.reset();
    defaults_->remove(rememberedPortDefaultsKey(environment_));
}

SecureControlBonjourState SecureControlServer::buildingBonjourState() const {
    if (wantsRunning_ && configuration_.advertisesBonjour)
        return SecureControlBonjourState::registering(pairingGeneration_);
    return SecureControlBonjourState::unavailable();
}

// MARK: - Life

// Drops a pending restart and any rebuild in flight; waiters on the rebuild are released.
void SecureControlServer::cancelRecoveryTasks() {
    restartTask_.cancel();
    restartTask_ = {};
    rebuildTask_.cancel();
    rebuildTask_ = {};
    if (rebuildSignal_) rebuildSignal_->finish(false);
    rebuildSignal_.reset();
    // With the identifier gone, a cancelled runRebuild that resumes late no longer matches and
    // cannot clear the state of a newer rebuild.
    rebuildID_.reset();
}

void SecureControlServer::start() {
    wantsRunning_ = true;
    // Must come before the build: buildListener(false) does nothing while a rebuild signal exists.
    // If a listener is already there, it stays and no second one is made.
    cancelRecoveryTasks();
    restartAttempt_ = 0;
    buildListener(false);
}

void SecureControlServer::stop() {
    wantsRunning_ = false;
    cancelRecoveryTasks();
    // Emptying listener_ before cancelling means that a state already posted by the old listener
    // fails the identity check in handleListenerState.
    if (auto listener = std::exchange(listener_, nullptr)) {
        detachListener(listener, false);
        listener->cancel();
    }
    // Copied first: closing removes the record from the table.
    std::vector<std::shared_ptr<ClientRecord>> open;
    for (const auto& [id, client] : clients_) open.push_back(client);
    for (const auto& client : open) closeClient(client);
    updateServiceStatus(SecureControlSocketState::stopped(), SecureControlBonjourState::unavailable());
}

// Cuts a listener off from the server without cancelling it; callers do that afterwards, so the
// cancellation is not reported back. keepStateHandler is for tearDownForRebuild, which puts its
// own handler in place to hear of the cancellation.
void SecureControlServer::detachListener(const std::shared_ptr<platform::TransportListener>& listener,
                                         bool keepStateHandler) {
    if (!keepStateHandler) listener->setStateHandler(nullptr);
    listener->setNewConnectionHandler(nullptr);
    // The service goes with its listener.
    if (registration_) {
        registration_->cancel();
        registration_.reset();
    }
    // Makes registration changes that are already posted stale, even when no registration was
    // held. If the service was published under 4, the counter is now 5 and a late change carrying
    // 4 is ignored.
    ++registrationID_;
}

// MARK: - Building

bool SecureControlServer::buildListener(bool force) {
    // True means only that nothing failed: it is also the answer when the server is stopped, a
    // listener exists or a rebuild will do the work. runRebuild passes force because its own
    // signal is still set and would otherwise block its build.
    if (!wantsRunning_ || listener_) return true;
    if (!force && rebuildSignal_) return true;

    eventRecorder_->record(ConnectionReliabilityEventKind::listenerStarting);
    updateServiceStatus(SecureControlSocketState::starting(), buildingBonjourState());

    std::uint16_t port = configuration_.port;
    const bool builtOnRememberedPort = configuration_.port == 0 && rememberedDynamicPort_.has_value();
    if (builtOnRememberedPort) port = *rememberedDynamicPort_;

    // Read before the identities are fetched. If the set changes in between, the installed
    // revision ends up behind the current one and runRebuild goes round again, rather than taking
    // an old table for the new one.
    const int revision = credentialConfigurationRevision_;
    std::vector<platform::TlsPskIdentity> identities;
    for (auto& credential : credentials_.secureControlTLSIdentities())
        identities.push_back({std::move(credential.identity), std::move(credential.key)});
    auto parameters = makeListenerParameters(std::move(identities));
    parameters.port = port;
    // Raised to at least 1 before the cast, since a negative setting would become a huge unsigned
    // limit.
    parameters.maximumPendingHandshakes =
        static_cast<std::size_t>(std::max(1, configuration_.maximumPendingHandshakes));
    auto made = transport_.makeListener(parameters);
    if (!made) {
        secureControlLog().error("listener creation failed: {}", base::pub(made.error().description));
        // A creation error of whatever kind drops the remembered port, so a port that cannot be
        // bound does not make the following attempts fail as well.
        if (configuration_.port == 0 && rememberedDynamicPort_) forgetRememberedPort();
        const auto category = errorCategory(made.error());
        updateServiceStatus(SecureControlSocketState::failed(category),
                            SecureControlBonjourState::failed(category));
        scheduleRestart(0);
        return false;
    }

    installedCredentialConfigurationRevision_ = revision;
    listener_ = *made;
    // The listener stores the handler, so a strong pointer captured in it would keep the listener
    // alive through itself.
    std::weak_ptr<platform::TransportListener> weakListener = listener_;
    auto& loop = timeSource_.loop();
    Life life = life_;
    // The handler only copies its captures into a posted task, and members are used there once
    // Life has been checked. The loop is captured separately because reaching it through
    // timeSource_ would already read the server, which may be gone.
    listener_->setStateHandler(
        [this, life, weakListener, &loop, builtOnRememberedPort](const platform::ListenerState& state) {
            loop.post([this, life, weakListener, state, builtOnRememberedPort] {
                auto listener = weakListener.lock();
                if (life.expired() || !listener) return;
                handleListenerState(listener, state, builtOnRememberedPort);
            });
        });
    listener_->setNewConnectionHandler(
        [this, life, &loop](std::shared_ptr<platform::TransportConnection> connection) {
            loop.post([this, life, connection] {
                // A connection that arrives after the server's end has no owner, so it is
                // cancelled here and not left open.
                if (life.expired()) return connection->cancel();
                acceptConnection(connection);
            });
        });
    listener_->start();
    return true;
}

void SecureControlServer::publishService(std::uint16_t port) {
    if (!configuration_.advertisesBonjour) return;
    // A listener that reports ready again keeps its registration and only has the record
    // refreshed; publishing again would replace the registration.
    if (registration_) {
        registration_->update(makeService(port));
        return;
    }
    // Taken before publishing, so the callback carries the right number even if it fires before
    // publish has returned.
    const auto id = ++registrationID_;
    auto& loop = timeSource_.loop();
    Life life = life_;
    registration_ = bonjour_.publish(
        makeService(port), [this, life, id, &loop](const platform::BonjourRegistrationChange& change) {
            loop.post([this, life, id, change] {
                if (!life.expired()) handleServiceRegistrationChange(id, change);
            });
        });
}

platform::BonjourService SecureControlServer::makeService(std::uint16_t port) const {
    const auto name = bonjour_.localizedHostName();
    return {name && !name->empty() ? *name : "Mac", std::string(serviceType), port,
            bonjourTXTRecord(credentials_.deviceUUID(), pairingAdvertisementEnabled_, pairingGeneration_)};
}

// MARK: - Listener states

void SecureControlServer::handleListenerState(const std::shared_ptr<platform::TransportListener>& listener,
                                              const platform::ListenerState& state,
                                              bool builtOnRememberedPort) {
    // Drops states from a listener that has been replaced or let go. Stop, failure and rebuild all
    // empty listener_ first and rely on this test.
    if (listener != listener_) return;
    using Kind = platform::ListenerState::Kind;
    const auto isAddressInUse = [&](const platform::TransportError& error) {
        return error.domain == platform::TransportError::Domain::posix && error.code == EADDRINUSE;
    };
    switch (state.kind) {
        case Kind::ready: {
            eventRecorder_->record(ConnectionReliabilityEventKind::listenerReady);
            const auto port = listener->port();
            if (!port) return;
            if (configuration_.port == 0 && configuration_.advertisesBonjour) rememberPort(*port);
            updateServiceStatus(SecureControlSocketState::ready(*port), std::nullopt);
            publishService(*port);
            if (onListenerReady) onListenerReady(*port);
            return;
        }
        case Kind::waiting: {
            const auto error = state.error.value_or(platform::TransportError{});
            // The listener is kept and no restart is scheduled, so it can still become ready by
            // itself. The flag lets waitUntilReady name the permission as the reason if that does
            // not happen in time.
            if (isLocalNetworkPermissionRefusal(error)) {
                lastFailureWasBonjourAuthorization_ = true;
                updateServiceStatus(SecureControlSocketState::waiting("local_network_permission"),
                                    SecureControlBonjourState::failed("local_network_permission"));
                return;
            }
            // Only a remembered port can be swapped for another. A configured port that is in use
            // leaves the listener waiting, with the Bonjour half of the status unchanged.
            if (builtOnRememberedPort && isAddressInUse(error)) {
                forgetRememberedPort();
                // The parameter must be the caller's own shared pointer, as it is in the posted
                // handler. Were it a reference to listener_, this reset would empty it and the two
                // calls below would use null.
                listener_.reset();
                detachListener(listener, false);
                listener->cancel();
                updateServiceStatus(SecureControlSocketState::failed("port_in_use"),
                                    SecureControlBonjourState::failed("port_in_use"));
                scheduleRestart(0);
                return;
            }
            updateServiceStatus(SecureControlSocketState::waiting(errorCategory(error)), std::nullopt);
            return;
        }
        case Kind::failed: {
            const auto error = state.error.value_or(platform::TransportError{});
            const auto category = errorCategory(error);
            eventRecorder_->record(ConnectionReliabilityEventKind::listenerFailed, std::nullopt, category);
            double minimumDelay = 0;
            // Assigned, not just set, so a later failure of another kind clears an earlier
            // permission refusal.
            lastFailureWasBonjourAuthorization_ = isLocalNetworkPermissionRefusal(error);
            if (lastFailureWasBonjourAuthorization_) minimumDelay = kPermissionRefusalMinimumDelay;
            updateServiceStatus(SecureControlSocketState::failed(category),
                                SecureControlBonjourState::failed(category));
            listener_.reset();
            detachListener(listener, false);
            listener->cancel();
            if (builtOnRememberedPort && isAddressInUse(error)) forgetRememberedPort();
            scheduleRestart(minimumDelay);
            return;
        }
        case Kind::setup:
        case Kind::cancelled: return;
    }
}

void SecureControlServer::handleServiceRegistrationChange(std::uint64_t registrationID,
                                                          const platform::BonjourRegistrationChange& change) {
    if (registrationID != registrationID_ || !listener_) return;
    switch (change.kind) {
        case platform::BonjourRegistrationChange::Kind::added:
            // The back-off starts over here and not when the listener becomes ready, so a listener
            // that gets ready but fails before its service is registered keeps moving up the delay
            // table.
            restartAttempt_ = 0;
            lastFailureWasBonjourAuthorization_ = false;
            updateServiceStatus(std::nullopt, SecureControlBonjourState::registered(pairingGeneration_));
            return;
        case platform::BonjourRegistrationChange::Kind::removed:
            updateServiceStatus(std::nullopt, SecureControlBonjourState::removed(pairingGeneration_));
            return;
        case platform::BonjourRegistrationChange::Kind::failed:
            // Without a discovery daemon the phone cannot find us, but a phone that knows the
            // port can still connect: the listener stays.
            updateServiceStatus(
                std::nullopt, SecureControlBonjourState::failed(errorCategory(change.error.value_or(
                                  platform::TransportError{platform::TransportError::Domain::dns, 0, {}}))));
            // Letting the registration go makes the next ready state publish afresh instead of
            // updating a dead service, and the new number silences further changes from the old
            // one.
            registration_.reset();
            ++registrationID_;
            return;
    }
}

// MARK: - Restarts

void SecureControlServer::scheduleRestart(double minimumDelay) {
    // One restart is pending at a time; a second request is dropped together with its minimum
    // delay.
    if (!wantsRunning_ || restartTask_.isRunning()) return;
    const auto index =
        std::min<std::size_t>(static_cast<std::size_t>(restartAttempt_), kRestartDelays.size() - 1);
    // Spreads the delay by up to a fifth either way. Attempt 3 has a base of 2 seconds and waits
    // between 1.6 and 2.4; from attempt 5 on it is 4 to 6. A minimum of 5 wins over whatever is
    // shorter.
    const double jitter = jitterSource_->uniform(-0.2, 0.2);
    const double delay = std::max({minimumDelay, kRestartDelays[index] * (1 + jitter), 0.0});
    ++restartAttempt_;
    restartTask_ = base::spawn(timeSource_.loop(), restartAfter(delay, life_));
}

base::Awaitable<void> SecureControlServer::restartAfter(double delay, Life life) {
    if (delay > 0) {
        const bool slept = co_await base::sleepFor(timeSource_.loop(), delay);
        if (!slept || life.expired()) co_return;
    }
    if (co_await base::isCancelled() || life.expired() || !wantsRunning_) co_return;
    // Cleared before building: if the build fails it calls scheduleRestart, which would find this
    // task still running and arm nothing, and the retries would end.
    restartTask_ = {};
    buildListener(false);
}

// MARK: - Rebuilds

void SecureControlServer::noteCredentialSetChanged() {
    if (!wantsRunning_) return;
    // Counted even when a rebuild is already pending. That rebuild compares revisions after its
    // build and goes round once more if it used the earlier set. While stopped nothing is counted,
    // as the next start reads the identities anew.
    ++credentialConfigurationRevision_;
    requestListenerRebuild();
}

std::shared_ptr<base::OneShotSignal> SecureControlServer::requestListenerRebuild() {
    if (rebuildSignal_) return rebuildSignal_;
    const auto id = base::Uuid::random();
    rebuildID_ = id;
    // From here until the rebuild ends, unforced calls of buildListener step aside, so a pairing
    // change or a restart cannot bind a second listener during the teardown.
    rebuildSignal_ = std::make_shared<base::OneShotSignal>();
    rebuildTask_ = base::spawn(timeSource_.loop(), runRebuild(id, rebuildSignal_, life_));
    return rebuildSignal_;
}

base::Awaitable<void> SecureControlServer::runRebuild(base::Uuid id,
                                                      std::shared_ptr<base::OneShotSignal> signal,
                                                      Life life) {
    bool listenerCreated = true;
    do {
        if (life.expired()) co_return;
        if (!wantsRunning_) break;
        // A restart that fired during the teardown would compete with this rebuild, which builds a
        // listener itself.
        restartTask_.cancel();
        restartTask_ = {};
        const bool stillRunning = co_await tearDownForRebuild(life);
        // False means this rebuild was called off. Whoever did that has already cleared the shared
        // rebuild state, so only the signal is settled.
        if (!stillRunning || life.expired()) {
            signal->finish(false);
            co_return;
        }
        if (co_await base::isCancelled() || !wantsRunning_) break;
        // A listener that cannot be created leaves the installed revision behind; trying again
        // at once would spin, so the restart back-off that the failed build scheduled retries.
        listenerCreated = buildListener(true);
        if (!listenerCreated) break;
    } while (!(co_await base::isCancelled()) && wantsRunning_ &&
             installedCredentialConfigurationRevision_ != credentialConfigurationRevision_);
    if (life.expired()) co_return;
    // Only the current rebuild may clear these fields. They are cleared before the signal is
    // finished, so a waiter that wakes and asks for another rebuild gets a new one and not the
    // signal that has just ended.
    if (rebuildID_ == id) {
        rebuildTask_ = {};
        rebuildSignal_.reset();
        rebuildID_.reset();
    }
    signal->finish(listenerCreated);
}

base::Awaitable<bool> SecureControlServer::tearDownForRebuild(Life life) {
    // Returns true when a new listener may be built and false when the wait was called off. The
    // old listener is held locally from here on, so it survives until its cancellation is
    // confirmed or the wait runs out.
    auto old = std::exchange(listener_, nullptr);
    if (old) detachListener(old, true);
    updateServiceStatus(
        wantsRunning_ ? SecureControlSocketState::starting() : SecureControlSocketState::stopped(),
        buildingBonjourState());
    if (!old) co_return true;

    auto& loop = timeSource_.loop();
    auto confirmed = std::make_shared<base::OneShotSignal>();
    old->setStateHandler([confirmed, &loop, life](const platform::ListenerState& state) {
        if (state.kind != platform::ListenerState::Kind::cancelled) return;
        loop.post([confirmed, life] {
            if (!life.expired()) confirmed->finish(true);
        });
    });
    old->cancel();
    // Releases the wait with false if no cancelled state arrives within a second, so a listener
    // that never confirms cannot hold up the rebuild.
    const auto timer =
        loop.callAfter(kCancellationConfirmationSeconds, [confirmed] { confirmed->finish(false); });
    auto confirmation = base::OneShotSignal::wait(confirmed);
    const bool wasConfirmed = co_await std::move(confirmation);
    loop.cancel(timer);
    old->setStateHandler(nullptr);
    // Called off (by a stop, a new start or the server's end): the wait says nothing about the port.
    if (life.expired() || co_await base::isCancelled()) co_return false;

    if (wasConfirmed) {
        // The configured pause follows a confirmed cancellation, before the same port is bound
        // again; 250000000 nanoseconds give 0.25 seconds. Being cancelled during the pause is
        // noticed by runRebuild right after this returns.
        if (configuration_.listenerRebindGraceNanoseconds > 0) {
            const double grace = static_cast<double>(configuration_.listenerRebindGraceNanoseconds) / 1e9;
            co_await base::sleepFor(loop, grace);
            if (life.expired()) co_return false;
        }
    } else if (configuration_.port == 0 && rememberedDynamicPort_) {
        // Without confirmation the old listener may still hold the port, so the next build asks
        // for a new one.
        forgetRememberedPort();
    }
    co_return true;
}

// MARK: - Waiting for readiness

base::Awaitable<SecureControlServer::Readiness> SecureControlServer::waitUntilReady() {
    Life life = life_;
    const auto stopped = [] {
        return std::unexpected(ReadinessFailure{PairingServiceReadinessError::serviceStopped});
    };
    if (!wantsRunning_) co_return stopped();
    // A rebuild must finish first, since the ready status seen now may belong to the listener it
    // is about to take down.
    if (rebuildSignal_) {
        auto rebuild = base::OneShotSignal::wait(rebuildSignal_);
        co_await std::move(rebuild);
        if (co_await base::isCancelled()) co_return std::unexpected(ReadinessFailure{});
        if (life.expired()) co_return stopped();
    }
    if (serviceStatus_.socket.kind == SecureControlSocketState::Kind::ready) co_return Readiness{};
    // Builds at once even if a restart is waiting out its delay; when that restart fires it finds
    // a listener and does nothing.
    if (!listener_) buildListener(false);

    for (int window = 0; window < 2; ++window) {
        const double opened = timeSource_.uptime();
        // Polls about twenty times a second. Life is checked straight after the sleep, before the
        // loop condition reads timeSource_ again.
        while (timeSource_.uptime() - opened < kReadinessWindowSeconds) {
            if (co_await base::isCancelled()) co_return std::unexpected(ReadinessFailure{});
            if (serviceStatus_.socket.kind == SecureControlSocketState::Kind::ready) co_return Readiness{};
            co_await base::sleepFor(timeSource_.loop(), kReadinessPollSeconds);
            if (life.expired()) co_return stopped();
        }
        // Only the first window ends in a rebuild, as a second chance for a listener that is
        // stuck. After the second window the caller gets the failure.
        if (window == 0) {
            auto rebuild = base::OneShotSignal::wait(requestListenerRebuild());
            co_await std::move(rebuild);
            if (life.expired()) co_return stopped();
        }
    }
    co_return std::unexpected(ReadinessFailure{
        lastFailureWasBonjourAuthorization_ ? PairingServiceReadinessError::localNetworkPermissionDenied
                                            : PairingServiceReadinessError::socketUnavailable});
}

base::Awaitable<void> SecureControlServer::reloadCredentials() {
    Life life = life_;
    if (!wantsRunning_) co_return;
    ++credentialConfigurationRevision_;
    for (;;) {
        // The rebuild joined here may have begun before the count went up, so its end alone proves
        // nothing. The revisions are compared afterwards, and the loop asks again while the
        // installed one lags behind.
        auto rebuild = base::OneShotSignal::wait(requestListenerRebuild());
        const bool created = co_await std::move(rebuild);
        if (life.expired()) co_return;
        if (co_await base::isCancelled() || !wantsRunning_) co_return;
        if (installedCredentialConfigurationRevision_ == credentialConfigurationRevision_) co_return;
        // The rebuild could not create its listener; the restart back-off takes over.
        if (!created) co_return;
    }
}

// MARK: - Pairing advertisement

void SecureControlServer::setPairingAdvertisement(bool enabled, std::optional<std::string> generation) {
    // Repeating a request is skipped only if the service is really registered with it on a ready
    // listener. Otherwise the call carries on, so asking again can refresh a record that did not
    // get through.
    if (enabled && pairingAdvertisementEnabled_ && pairingGeneration_ == generation) {
        const auto& bonjour = serviceStatus_.bonjour;
        const bool registeredWithIt = bonjour.kind == SecureControlBonjourState::Kind::registered &&
                                      bonjour.generation.has_value() &&
                                      *bonjour.generation == generation.value_or("");
        if (serviceStatus_.socket.kind == SecureControlSocketState::Kind::ready && registeredWithIt) return;
    }
    if (!enabled) {
        if (!pairingAdvertisementEnabled_ && !pairingGeneration_) return;
        // A generation is kept only while pairing is advertised, so a withdrawn one cannot show up
        // in a later record.
        generation.reset();
    }
    // Stored before the running check, so a change made while stopped is published by the next
    // start.
    pairingAdvertisementEnabled_ = enabled;
    pairingGeneration_ = generation;

    if (!wantsRunning_) {
        updateServiceStatus(SecureControlSocketState::stopped(), SecureControlBonjourState::unavailable());
        return;
    }
    if (!listener_) {
        // During a rebuild this does nothing, and the rebuild's own listener publishes the values
        // stored above. During a restart delay it builds without waiting for the delay to end.
        buildListener(false);
        return;
    }
    if (!configuration_.advertisesBonjour) return;
    // Taken before the update. A service that was registered counts as registered with the new
    // generation straight away; in other cases the status stays at registering until the publisher
    // reports it added.
    const bool wasRegisteredAndReady =
        serviceStatus_.bonjour.kind == SecureControlBonjourState::Kind::registered &&
        serviceStatus_.socket.kind == SecureControlSocketState::Kind::ready;
    if (registration_ && serviceStatus_.socket.kind == SecureControlSocketState::Kind::ready) {
        registration_->update(makeService(serviceStatus_.socket.port));
    }
    updateServiceStatus(std::nullopt, wasRegisteredAndReady
                                          ? SecureControlBonjourState::registered(pairingGeneration_)
                                          : SecureControlBonjourState::registering(pairingGeneration_));
}

}  // namespace orvanta
