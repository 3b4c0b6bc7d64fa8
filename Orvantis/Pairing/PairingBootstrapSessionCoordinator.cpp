/*
 * Runs one pairing window at a time, from new session material to a QR code, a countdown and a
 * paired phone. startSession spawns prepareSession, which activates the material, waits for the
 * control service and passes its endpoints to publishPairingPayload; finishRendering then makes
 * the session ready. Service callbacks renew or recover the code, and phone callbacks move the
 * state on to provisioning and completed. Failure, expiry and completion all go through
 * resetSession. Work that finishes late is turned away by its generation, session ID or rendering
 * token.
 */
#include "Orvantis/Pairing/PairingBootstrapSessionCoordinator.hpp"

#include <cmath>

#include "Base/DeviceIdentifier.hpp"

namespace orvanta {

namespace {

// The words end up in the failed state as its reason. A value outside the enumerators gets the
// same word as a failure to make the session material.
std::string failureReason(PairingServiceReadinessError error) {
    switch (error) {
        case PairingServiceReadinessError::localNetworkPermissionDenied: return "local_network_permission";
        case PairingServiceReadinessError::socketUnavailable: return "secure_control_socket";
        case PairingServiceReadinessError::serviceStopped: return "secure_control_stopped";
    }
    return "bootstrap_setup";
}

// Rounds up, so 0.2 seconds left still count as 1 and the result reaches 0 only at the deadline.
// Past it the result can be negative.
int wholeSecondsUntil(PairingDate end, PairingDate now) {
    return static_cast<int>(std::ceil(end.secondsSinceReferenceDate - now.secondsSinceReferenceDate));
}

}  // namespace

PairingBootstrapSessionCoordinator::PairingBootstrapSessionCoordinator(
    PairingBootstrapSessionProviding& pairingSessions, PairingServiceControlling& secureControlService,
    base::ControlTimeSource& timeSource, std::unique_ptr<PairingQRCodeRendering> renderer)
    : pairingSessions_(pairingSessions),
      secureControlService_(secureControlService),
      timeSource_(timeSource),
      renderer_(std::move(renderer)),
      provisioningTimeout_(timeSource) {
    // The service and the session store are held by reference and may outlive this object, so each
    // callback tests the lifetime token before it touches this. The test does not keep the object
    // alive, so callbacks have to run on the same thread as the destructor.
    Weak weak = lifetime_;
    secureControlService_.onPairingServiceStatusChange = [weak,
                                                          this](const SecureControlServiceStatus& status) {
        if (!weak.expired()) serviceStatusChanged(status);
    };
    secureControlService_.onPairingProvisioned = [weak, this](const std::string& deviceID) {
        if (!weak.expired()) provisioned(deviceID);
    };
    pairingSessions_.onPairingBootstrapCandidateDiscarded = [weak, this](const std::string& sessionID) {
        if (!weak.expired()) candidateDiscarded(sessionID);
    };
    pairingSessions_.onPairingCredentialTransactionFinalized = [weak, this](const std::string& deviceID) {
        if (!weak.expired()) transactionFinalized(deviceID);
    };
}

PairingBootstrapSessionCoordinator::~PairingBootstrapSessionCoordinator() {
    // The token goes first, so a callback or coroutine that runs from here on sees it expired and
    // leaves the members alone.
    lifetime_.reset();
    provisioningTimeout_.cancel();
    preparationTask_.cancel();
    countdownTask_.cancel();
    serviceRecoveryTask_.cancel();
}

PairingDate PairingBootstrapSessionCoordinator::now() const {
    // Deadlines are kept as PairingDate, so the Unix wall time is converted before it is compared
    // with them.
    return PairingDate::fromSecondsSince1970(timeSource_.wallTime());
}

// MARK: Starting and ending

void PairingBootstrapSessionCoordinator::resetSession(PairingBootstrapSessionState target) {
    provisioningTimeout_.cancel();
    // Only a candidate still in the provisioned phase is dropped; one in any other phase is left
    // alone. This and the end of the session come before the clearing below, because they need the
    // identifiers it erases.
    if (provisionedDeviceID_ && pairingSessions_.pendingCredentialPhase(*provisionedDeviceID_) ==
                                    PendingControlCredentialPhase::provisioned) {
        pairingSessions_.dropUnconfirmedCandidate(*provisionedDeviceID_);
    }
    if (material_) pairingSessions_.endBootstrapSession(material_->sessionID);
    preparationTask_.cancel();
    preparationTask_ = {};
    // Without a token, a rendering still in progress ends in finishRendering without effect.
    qrRendering_.reset();
    countdownTask_.cancel();
    countdownTask_ = {};
    serviceRecoveryTask_.cancel();
    serviceRecoveryTask_ = {};
    // Cancellation may not stop a coroutine at once; the new generation makes it fail its next
    // holds check.
    preparationGeneration_ = base::Uuid::random();
    secureControlService_.setPairingAdvertisement(false, std::nullopt);
    material_.reset();
    renderedEndpoints_.clear();
    provisionedDeviceID_.reset();
    hadReadySocket_ = false;
    isBonjourDegraded = false;
    qrCodeImageData = std::nullopt;
    remainingSeconds = 0;
    // The state is set last, after the image, the seconds and the other fields have their cleared
    // values.
    state = std::move(target);
}

void PairingBootstrapSessionCoordinator::startSession() {
    resetSession(PairingBootstrapSessionState::idle());
    state = PairingBootstrapSessionState::preparing();
    preparationGeneration_ = base::Uuid::random();
    // The coroutine gets the token and the generation as its own copies, since it may resume after
    // this object is gone or has moved on to another session.
    preparationTask_ =
        base::spawn(timeSource_.loop(), prepareSession(lifetime_, this, preparationGeneration_));
}

// May be called repeatedly: a session under way is kept with its code and deadline, and only a
// finished or absent one is replaced.
void PairingBootstrapSessionCoordinator::ensureSession() {
    using Kind = PairingBootstrapSessionState::Kind;
    switch (state->kind) {
        case Kind::preparing:
        case Kind::ready:
        case Kind::provisioning: return;
        case Kind::idle:
        case Kind::failed:
        case Kind::completed:
        case Kind::expired: startSession(); return;
    }
}

base::Awaitable<void> PairingBootstrapSessionCoordinator::prepareSession(
    Weak lifetime, PairingBootstrapSessionCoordinator* self, base::Uuid generation) {
    // The task may first run after the object was destroyed, so the token is tested before self is
    // used.
    if (lifetime.expired()) co_return;
    auto issuedAt = self->now();
    auto made = self->pairingSessions_.makeBootstrapSessionMaterial(issuedAt, sessionLifetime);
    if (!made) {
        if (!self->holds(generation)) co_return;
        // A task must not cancel itself before it ever waited: the loop would take that cancellation
        // for a failure. The rest of this body is synchronous, so let go of the handle first.
        self->preparationTask_ = {};
        self->resetSession(PairingBootstrapSessionState::failed("bootstrap_setup"));
        co_return;
    }
    if (co_await base::isCancelled() || !self->holds(generation)) co_return;
    auto sessionID = made->sessionID;
    self->material_ = *made;
    self->remainingSeconds = wholeSecondsUntil(made->expiresAt, issuedAt);
    // The session is activated before the service is told to advertise it and to reload its
    // credentials, so a service that reads the store during either step already finds it.
    self->pairingSessions_.activateBootstrapSession(*made);
    self->secureControlService_.setPairingAdvertisement(true, sessionID);
    co_await self->secureControlService_.reloadCredentials();
    if (lifetime.expired() || co_await base::isCancelled()) co_return;
    auto ready = co_await self->secureControlService_.waitUntilReady();
    // Each wait can outlast the object or the session. The token is tested first because holds
    // reads self.
    if (lifetime.expired() || co_await base::isCancelled() || !self->holds(generation)) co_return;
    self->preparationTask_ = {};  // what follows is synchronous
    auto endpoints = self->endpointsOnceReady(ready, sessionID);
    if (!endpoints) co_return;
    // From here on a lost socket counts as an interruption to recover from; until now
    // serviceStatusChanged left it to this coroutine's own wait.
    self->hadReadySocket_ = true;
    self->updateBonjourDegraded(self->secureControlService_.serviceStatus().bonjour, sessionID);
    self->publishPairingPayload(*endpoints);
    // Publishing may have failed the session; the countdown then finds no material and ends.
    self->startCountdown(sessionID);
}

// Shared by preparation and recovery; an empty result tells the caller to stop. It may reset the
// session, which cancels the running tasks, so a caller has to let go of its own task handle
// first.
std::optional<std::vector<PairingEndpoint>> PairingBootstrapSessionCoordinator::endpointsOnceReady(
    const std::expected<void, PairingServiceReadinessError>& ready, const std::string& sessionID) {
    if (!ready) {
        resetSession(PairingBootstrapSessionState::failed(failureReason(ready.error())));
        return std::nullopt;
    }
    if (!isLive(sessionID)) return std::nullopt;
    auto endpoints = secureControlService_.currentPairingEndpoints();
    if (endpoints.empty()) {
        // Ready but reachable at no usable address: the code would lead the phone nowhere. Told
        // apart from a missing socket, since the user's remedy differs (join a network).
        resetSession(PairingBootstrapSessionState::failed(std::string(noNetworkAddressReason)));
        return std::nullopt;
    }
    return endpoints;
}

// MARK: The code

void PairingBootstrapSessionCoordinator::publishPairingPayload(
    const std::vector<PairingEndpoint>& endpoints) {
    // A deadline that is exactly now has already passed. Nothing is reported here, since the
    // countdown ends an expired session.
    if (!material_ || !(now() < material_->expiresAt) || endpoints.empty()) return;
    // The same endpoints with a finished image need no second rendering. After a lost socket the
    // image is empty, so the code is drawn again even if the endpoints did not change.
    if (endpoints == renderedEndpoints_ && qrCodeImageData->has_value() && !qrRendering_) {
        state = PairingBootstrapSessionState::ready(material_->expiresAt);
        return;
    }
    qrRendering_.reset();
    renderedEndpoints_ = endpoints;
    qrCodeImageData = std::nullopt;
    state = PairingBootstrapSessionState::preparing();
    auto payload = pairingSessions_.bootstrapQRCodePayloadText(*material_, endpoints);
    if (!payload) {
        resetSession(PairingBootstrapSessionState::failed("bootstrap_payload"));
        return;
    }
    auto token = nextRenderingToken_++;
    // The token is stored before the renderer is called, so even an immediate answer is accepted.
    // If the endpoints change while rendering 4 is running, rendering 5 takes its place and the
    // result of 4 is dropped.
    qrRendering_ = token;
    renderer_->render(base::Bytes(payload->begin(), payload->end()),
                      [weak = Weak(lifetime_), this, token, generation = preparationGeneration_,
                       sessionID = material_->sessionID](std::optional<base::Bytes> png) {
                          if (!weak.expired()) finishRendering(token, generation, sessionID, std::move(png));
                      });
}

void PairingBootstrapSessionCoordinator::finishRendering(std::uint64_t token, const base::Uuid& generation,
                                                         const std::string& sessionID,
                                                         std::optional<base::Bytes> png) {
    if (qrRendering_ != token || !holds(generation) || !isLive(sessionID)) return;
    qrRendering_.reset();
    if (!png) {
        resetSession(PairingBootstrapSessionState::failed("qr_rendering"));
        return;
    }
    // The image is in place before the state says ready, so whoever reacts to the state finds the
    // code.
    qrCodeImageData = std::move(png);
    state = PairingBootstrapSessionState::ready(material_->expiresAt);
}

// MARK: Countdown

void PairingBootstrapSessionCoordinator::startCountdown(const std::string& sessionID) {
    countdownTask_.cancel();
    countdownTask_ = base::spawn(timeSource_.loop(), countdown(lifetime_, this, sessionID));
}

base::Awaitable<void> PairingBootstrapSessionCoordinator::countdown(Weak lifetime,
                                                                    PairingBootstrapSessionCoordinator* self,
                                                                    std::string sessionID) {
    while (true) {
        if (lifetime.expired() || co_await base::isCancelled() || !self->isLive(sessionID)) co_return;
        // Worked out from the clock in each round instead of counted down, so late wake-ups do not
        // add up: with the deadline at 100, a round at 97.4 shows 3 and a late one at 98.7 shows
        // 2.
        auto left = wholeSecondsUntil(self->material_->expiresAt, self->now());
        self->remainingSeconds = std::max(left, 0);
        // The deadline also ends a session whose phone is already provisioning.
        if (left <= 0) {
            self->countdownTask_ = {};  // it may not have waited yet; see the preparation
            self->resetSession(PairingBootstrapSessionState::expired());
            co_return;
        }
        if (!co_await self->timeSource_.sleep(1)) co_return;
    }
}

// MARK: Service status and recovery

void PairingBootstrapSessionCoordinator::serviceStatusChanged(const SecureControlServiceStatus& status) {
    if (!material_) return;
    auto sessionID = material_->sessionID;
    updateBonjourDegraded(status.bonjour, sessionID);
    using Kind = SecureControlSocketState::Kind;
    switch (status.socket.kind) {
        case Kind::ready:
            hadReadySocket_ = true;
            // Once a phone has been provisioned the code is no longer needed, so a ready socket
            // does not bring it back.
            if (!provisionedDeviceID_) {
                auto endpoints = secureControlService_.currentPairingEndpoints();
                // An empty list is passed over here, so a code already on display stays; only
                // preparation and recovery treat it as a failure.
                if (!endpoints.empty()) publishPairingPayload(endpoints);
            }
            return;
        case Kind::waiting:
        case Kind::failed:
        case Kind::stopped:
            // Before the first ready socket the preparation is still waiting and deals with
            // failures itself.
            if (hadReadySocket_ && !provisionedDeviceID_) {
                qrCodeImageData = std::nullopt;
                state = PairingBootstrapSessionState::preparing();
                startServiceRecovery(sessionID);
            }
            return;
        case Kind::starting: return;
    }
}

void PairingBootstrapSessionCoordinator::startServiceRecovery(const std::string& sessionID) {
    // One recovery at a time: further status changes while it waits do not start another.
    if (serviceRecoveryTask_.isRunning()) return;
    if (!isLive(sessionID) || !(now() < material_->expiresAt)) return;
    serviceRecoveryTask_ =
        base::spawn(timeSource_.loop(), recoverService(lifetime_, this, preparationGeneration_, sessionID));
}

// Repeats the waiting part of prepareSession for the same session, so the session ID and the
// deadline stay as they are and the running countdown goes on.
base::Awaitable<void> PairingBootstrapSessionCoordinator::recoverService(
    Weak lifetime, PairingBootstrapSessionCoordinator* self, base::Uuid generation, std::string sessionID) {
    if (lifetime.expired()) co_return;
    self->secureControlService_.setPairingAdvertisement(true, sessionID);
    co_await self->secureControlService_.reloadCredentials();
    if (lifetime.expired() || co_await base::isCancelled()) co_return;
    auto ready = co_await self->secureControlService_.waitUntilReady();
    if (lifetime.expired() || co_await base::isCancelled() || !self->holds(generation)) co_return;
    // Let go before endpointsOnceReady, which may reset the session and would otherwise cancel the
    // task it runs in.
    self->serviceRecoveryTask_ = {};
    auto endpoints = self->endpointsOnceReady(ready, sessionID);
    if (!endpoints) co_return;
    self->publishPairingPayload(*endpoints);
}

void PairingBootstrapSessionCoordinator::updateBonjourDegraded(const SecureControlBonjourState& bonjour,
                                                               const std::string& sessionID) {
    // A registration counts only if it carries this session's ID; one left from an earlier session
    // still leaves Bonjour marked as degraded.
    bool confirmed = bonjour.kind == SecureControlBonjourState::Kind::registered && bonjour.generation &&
                     *bonjour.generation == sessionID;
    isBonjourDegraded = !confirmed;
}

// MARK: The phone

void PairingBootstrapSessionCoordinator::provisioned(const std::string& deviceID) {
    // The first phone takes the session; later reports are ignored until a reset clears the
    // identifier.
    if (provisionedDeviceID_ || !material_) return;
    provisionedDeviceID_ = deviceID;
    qrRendering_.reset();
    state = PairingBootstrapSessionState::provisioning();
    qrCodeImageData = std::nullopt;
    // A phone that does not finish in time gives way to a new session with a new code; the reset
    // in startSession drops its candidate if that is still only provisioned.
    provisioningTimeout_.schedule(provisioningTimeoutSeconds,
                                  [weak = Weak(lifetime_), this, sessionID = material_->sessionID] {
                                      if (weak.expired() || !isLive(sessionID)) return;
                                      if (state->kind != PairingBootstrapSessionState::Kind::provisioning)
                                          return;
                                      startSession();
                                  });
    if (onProvisioned) onProvisioned(deviceID);
}

// A late notice about an earlier session is ignored, so it cannot restart the current one.
void PairingBootstrapSessionCoordinator::candidateDiscarded(const std::string& sessionID) {
    if (isLive(sessionID)) startSession();
}

// Another phone's transaction leaves this session running.
void PairingBootstrapSessionCoordinator::transactionFinalized(const std::string& deviceID) {
    // The window names the phone that paired: it finds it by this identifier among the paired ones.
    if (isCurrentSessionCandidate(deviceID)) resetSession(PairingBootstrapSessionState::completed(deviceID));
}

// Once the service has reported a phone, only that one counts. Before that the store's active
// device is used, provided the stored session is this one, so a transaction that is finalized
// before the report still completes the session.
bool PairingBootstrapSessionCoordinator::isCurrentSessionCandidate(const std::string& deviceID) const {
    if (!material_) return false;
    if (provisionedDeviceID_) return base::deviceIdentifiersMatch(*provisionedDeviceID_, deviceID);
    const auto& stored = pairingSessions_.storedActiveBootstrapSession();
    const auto& candidate = pairingSessions_.activeBootstrapDeviceID();
    if (!stored || stored->sessionID != material_->sessionID || !candidate) return false;
    return base::deviceIdentifiersMatch(*candidate, deviceID);
}

}  // namespace orvanta
