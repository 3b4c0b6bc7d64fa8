// Pairing over the phone channel: the bootstrap challenge and request that hand a scanning phone
// its pending control credential, and the credential transactions that commit it.

#include <cmath>

#include "Base/AsciiText.hpp"
#include "Base/Base64.hpp"
#include "Base/Crypto.hpp"
#include "Base/DeviceIdentifier.hpp"
#include "Orvantis/Pairing/PairingBootstrapChallengeRequest.hpp"
#include "Orvantis/Pairing/PairingBootstrapChallengeResponse.hpp"
#include "Orvantis/Pairing/PairingCredentialTransactionRequest.hpp"
#include "Orvantis/Pairing/PairingCredentialTransactionResponse.hpp"
#include "Orvantis/Pairing/PairingText.hpp"
#include "Orvantis/SecureControl/SecureControlServer.hpp"

namespace orvanta {

namespace {

using RouteKind = ConnectionRouteState::Kind;
using EnvelopeKind = SecureControlEnvelope::Kind;

// Requests must carry exactly this number. Both handlers compare for equality, so a lower or
// higher version is refused alike. The hello keeps its own version number apart from this one.
constexpr std::int64_t pairingProtocolVersion = 2;
// Counted in bytes, not characters, and inclusive: a name of 255 bytes passes and one of 256
// fails. The same limit holds for the optional alias.
constexpr std::size_t maximumDeviceNameBytes = 255;
constexpr std::size_t controlKeyLength = 32;
constexpr std::size_t maximumTransactionNonceBytes = 128;

// Text that is not JSON and JSON that does not fit the record both come back as nullopt, so a
// caller cannot tell them apart. Versions, lengths and signatures are left for the caller to
// check.
template <typename Record>
std::optional<Record> decodeRecord(std::span<const std::uint8_t> payload) {
    auto json = base::parseJson(base::toString(payload));
    if (!json) return std::nullopt;
    auto record = Record::fromJson(*json);
    if (!record) return std::nullopt;
    return std::move(*record);
}

// Asks only whether a normalized form exists. The text is not replaced by that form, so callers go
// on with the spelling the phone sent and compare identifiers through deviceIdentifiersMatch.
bool isCanonicalIdentifier(std::string_view text) {
    return base::normalizedDeviceIdentifier(text).has_value();
}

}  // namespace

// The fields both answers to a bootstrap share; unsigned, and a failure until told otherwise.
PairingBootstrapResponse SecureControlServer::makeBootstrapResponse(
    const PairingBootstrapRequest& request, const PairingBootstrapSessionMaterial& material) const {
    // The caller fills in the outcome and signs last; a field changed after sign would no longer
    // agree with what was signed.
    PairingBootstrapResponse response;
    response.ok = false;
    response.protocolVersion = pairingProtocolVersion;
    // The transaction identifier goes back in lower case, while the two nonces below are echoed
    // exactly as received.
    response.transactionID = base::asciiLowercased(request.transactionID);
    response.sessionID = material.sessionID;
    response.macDeviceID = credentials_.deviceUUID();
    response.macDisplayName = macDisplayName();
    response.nonce = request.nonce;
    response.serverNonce = request.serverNonce;
    response.serverTimeMilliseconds = serverTimeMilliseconds();
    return response;
}

// A missing and an empty host name both fall back to "Mac", so the hello answer and the bootstrap
// answers never carry an empty name.
std::string SecureControlServer::macDisplayName() const {
    const auto hostName = bonjour_.localizedHostName();
    return hostName && !hostName->empty() ? *hostName : "Mac";
}

std::int64_t SecureControlServer::serverTimeMilliseconds() const {
    // Wall time is in seconds and the fraction of a millisecond is dropped, not rounded: 12.3456 s
    // gives 12345.
    return static_cast<std::int64_t>(std::trunc(timeSource_.wallTime() * 1000));
}

// MARK: - Bootstrap challenge

void SecureControlServer::handleBootstrapChallenge(std::span<const std::uint8_t> payload,
                                                   const std::shared_ptr<ClientRecord>& client) {
    // Nothing is said to a phone that cannot prove it saw the QR code.
    auto refuse = [&] {
        // The checks below share this one code, so the error handed to closeClient does not tell a
        // missing session from a wrong version or a bad signature.
        closeClient(client, SecureControlError::authenticationFailed("BOOTSTRAP_CHALLENGE_INVALID"));
    };
    // Size is checked before parsing, so an oversized payload costs no JSON work.
    if (payload.size() > bootstrapPayloadLimit) return refuse();
    auto request = decodeRecord<PairingBootstrapChallengeRequest>(payload);
    if (!request) return refuse();
    auto material = credentials_.activeBootstrapSessionMaterial();
    if (!material) return refuse();
    if (request->protocolVersion != pairingProtocolVersion) return refuse();
    if (!base::deviceIdentifiersMatch(request->sessionID, material->sessionID)) return refuse();
    if (!base::Uuid::parse(request->clientNonce)) return refuse();
    // The signature comes last because its key belongs to the active session, which the request
    // has by now been shown to name.
    if (!request->hasValidSignature(material->bootstrapPSK)) return refuse();

    // A fresh value for each accepted challenge. The phone has to return it in its bootstrap
    // request, which ties that request to this connection and this exchange.
    const std::string serverNonce = base::Uuid::random().lowerText();
    // Stored before the answer is sent, so it is in place when the bootstrap arrives. A second
    // challenge on the same connection overwrites the first, and a bootstrap that quotes the
    // earlier server nonce then fails.
    client->bootstrapChallenge =
        ClientRecord::BootstrapChallenge{material->sessionID, request->clientNonce, serverNonce};

    PairingBootstrapChallengeResponse response;
    response.protocolVersion = pairingProtocolVersion;
    response.sessionID = material->sessionID;
    response.macDeviceID = credentials_.deviceUUID();
    response.clientNonce = request->clientNonce;
    response.serverNonce = serverNonce;
    response.sign(material->bootstrapPSK);
    auto encoded = base::encodeJson(response.toJson());
    if (!encoded) {
        closeClient(client, SecureControlError::protocolViolation());
        return;
    }
    sendEnvelope(EnvelopeKind::bootstrapChallengeResponse, base::toBytes(*encoded), client);
}

// MARK: - Bootstrap

void SecureControlServer::handleBootstrap(std::span<const std::uint8_t> payload,
                                          const std::shared_ptr<ClientRecord>& client) {
    auto violation = [&] { closeClient(client, SecureControlError::protocolViolation()); };
    // One answer at a time: while an attempt is open on this connection, another bootstrap closes
    // it instead of provisioning a second credential.
    if (client->bootstrapResponseAttempt) return violation();
    if (payload.size() > bootstrapPayloadLimit) return violation();
    auto request = decodeRecord<PairingBootstrapRequest>(payload);
    if (!request) return violation();
    auto material = credentials_.activeBootstrapSessionMaterial();
    if (!material) return violation();
    // Every bootstrap spends its challenge, whatever the outcome.
    auto challenge = std::exchange(client->bootstrapChallenge, std::nullopt);
    // A bootstrap needs a challenge answered earlier on this same connection; one obtained on
    // another connection does not count, since the challenge lives in the client record.
    if (!challenge) return violation();

    // The session is compared twice on purpose. If the challenge was issued for session A and the
    // active session is now B, a request naming B matches the material but not the challenge, and
    // is refused. The nonces must match byte for byte.
    const bool authentic =
        request->protocolVersion == pairingProtocolVersion && isCanonicalIdentifier(request->transactionID) &&
        base::deviceIdentifiersMatch(request->sessionID, material->sessionID) &&
        isCanonicalIdentifier(request->deviceID) && !isBlankPairingText(request->deviceName) &&
        request->deviceName.size() <= maximumDeviceNameBytes &&
        (!request->deviceAlias || request->deviceAlias->size() <= maximumDeviceNameBytes) &&
        challenge->sessionID == material->sessionID && request->nonce == challenge->clientNonce &&
        request->serverNonce == challenge->serverNonce && request->hasValidSignature(material->bootstrapPSK);
    // From here on failures are answered, not just closed: the session material is at hand, so the
    // phone gets an error code signed with the QR session's key.
    if (!authentic) return sendBootstrapFailure("BOOTSTRAP_AUTH_FAILED", *request, *material, client);

    auto provisioned =
        credentials_.provisionControlCredential(request->transactionID, request->sessionID, request->deviceID,
                                                request->deviceName, request->deviceAlias);
    if (!provisioned) {
        // Only invalidSession is reported as a consumed session; other provisioning errors share
        // the general code.
        const bool consumed = provisioned.error() == PairingBootstrapError::invalidSession;
        return sendBootstrapFailure(consumed ? "SESSION_CONSUMED" : "CREDENTIAL_PROVISIONING_FAILED",
                                    *request, *material, client);
    }
    // Checked before an attempt is opened, so this failure leaves no attempt to settle.
    if (provisioned->key.size() != controlKeyLength) {
        return sendBootstrapFailure("CREDENTIAL_PROVISIONING_FAILED", *request, *material, client);
    }

    // The random identifier sets this attempt apart from others for the same session and device.
    // The same value is handed back to the credential store when the send has ended.
    PairingBootstrapResponseAttempt attempt{base::Uuid::random(), material->sessionID, request->transactionID,
                                            request->deviceID, provisioned->credentialID};
    // Once this succeeds the store has an open attempt that must be settled later. When it fails
    // nothing was opened, which is why the failure answer carries no attempt.
    if (!credentials_.beginBootstrapResponseAttempt(attempt)) {
        return sendBootstrapFailure("SESSION_CONSUMED", *request, *material, client);
    }
    // Recorded before the task starts, so a second bootstrap arriving while the task waits for the
    // credential reload is already turned away.
    client->bootstrapResponseAttempt = attempt;
    client->bootstrapResponseTask = base::spawn(
        timeSource_.loop(), deliverBootstrapResponse(client, std::move(*material), std::move(*request),
                                                     std::move(*provisioned), attempt, life_));
}

// Passing no attempt makes the completion skip the credential store: a failure answer hands out no
// key, so there is no delivery to settle.
void SecureControlServer::sendBootstrapFailure(std::string_view errorCode,
                                               const PairingBootstrapRequest& request,
                                               const PairingBootstrapSessionMaterial& material,
                                               const std::shared_ptr<ClientRecord>& client) {
    auto response = makeBootstrapResponse(request, material);
    response.errorCode = std::string(errorCode);
    response.sign(material.bootstrapPSK);
    sendBootstrapResponse(response, client, std::nullopt);
}

// Runs as a coroutine that outlives handleBootstrap, so it takes its data by value; references to
// the handler's locals would dangle after the first suspension. The weak pointer keeps a closed
// connection's record from being held alive by the wait.
base::Awaitable<void> SecureControlServer::deliverBootstrapResponse(std::weak_ptr<ClientRecord> weakClient,
                                                                    PairingBootstrapSessionMaterial material,
                                                                    PairingBootstrapRequest request,
                                                                    ProvisionedControlCredential credential,
                                                                    PairingBootstrapResponseAttempt attempt,
                                                                    Life life) {
    if (life.expired() || !isRegistered(weakClient.lock())) co_return;
    // The phone reconnects with its new identity right after the answer, so the listener must
    // know that identity before the answer leaves.
    co_await reloadCredentials();
    // Anything may have changed during the wait, so server, task and client are checked again. The
    // life token comes first because no member may be touched once the server is gone.
    if (life.expired() || co_await base::isCancelled()) co_return;
    auto client = weakClient.lock();
    if (!isRegistered(client)) co_return;
    auto live = credentials_.activeBootstrapSessionMaterial();
    if (!live || live->sessionID != material.sessionID) {
        // The QR session was reset meanwhile: the credential is not handed out.
        closeClient(client, SecureControlError::protocolViolation());
        co_return;
    }

    auto response = makeBootstrapResponse(request, material);
    response.ok = true;
    response.credentialID = credential.credentialID;
    response.controlPSK = base::base64Encode(credential.key);
    response.pointerProtocolVersion = pointerProtocolVersion;
    response.sign(material.bootstrapPSK);
    // From here the send completion owns the attempt; a close meanwhile leaves it alone.
    client->bootstrapResponseTask = {};
    sendBootstrapResponse(response, client, attempt);
}

void SecureControlServer::sendBootstrapResponse(const PairingBootstrapResponse& response,
                                                const std::shared_ptr<ClientRecord>& client,
                                                std::optional<PairingBootstrapResponseAttempt> attempt) {
    std::weak_ptr<ClientRecord> weakClient = client;
    auto encoded = base::encodeJson(response.toJson());
    // An encoding failure takes the same path as a failed send, so an open attempt is settled as
    // undelivered and the connection is closed.
    if (!encoded) {
        finishBootstrapResponse(weakClient, std::move(attempt), SecureControlError::protocolViolation());
        return;
    }
    Life life = life_;
    SendCompletion completion = [this, life, weakClient, attempt](std::optional<ConnectionError> error) {
        if (life.expired()) return;
        finishBootstrapResponse(weakClient, attempt, std::move(error));
    };
    // This transport makes no promise here about its thread, so its completion is posted to the
    // loop by hand. sendEnvelope does that posting itself for the other branch.
    if (bootstrapResponseTransport) {
        bootstrapResponseTransport->send(
            EnvelopeKind::bootstrapResponse, base::toBytes(*encoded), client->connection,
            [&loop = timeSource_.loop(), life,
             completion = std::move(completion)](std::optional<ConnectionError> error) mutable {
                loop.post([life, error = std::move(error), completion = std::move(completion)] {
                    if (!life.expired()) completion(error);
                });
            });
        return;
    }
    // For an answer over the size limit sendEnvelope calls the completion at once, so
    // finishBootstrapResponse can run before this call returns.
    sendEnvelope(EnvelopeKind::bootstrapResponse, base::toBytes(*encoded), client, std::move(completion));
}

void SecureControlServer::finishBootstrapResponse(const std::weak_ptr<ClientRecord>& weakClient,
                                                  std::optional<PairingBootstrapResponseAttempt> attempt,
                                                  std::optional<ConnectionError> sendError) {
    auto client = weakClient.lock();
    bool provisioned = false;
    // The attempt is settled before the connection is looked at, so the store learns the result
    // even when the phone has already gone. Delivered means the send reported no error.
    if (attempt) {
        if (client) client->bootstrapResponseAttempt.reset();
        provisioned = credentials_.finishBootstrapResponseAttempt(*attempt, !sendError.has_value());
    }
    if (sendError) {
        if (isRegistered(client)) closeClient(client, std::move(sendError));
        return;
    }
    if (isRegistered(client)) {
        Life life = life_;
        std::weak_ptr<ClientRecord> timedOut = client;
        // While the drain is in progress handleMessage drops whatever the phone sends. This holds
        // after failure answers too, so a refused phone cannot try again on the same connection.
        // The callback closes the client only if it is still registered.
        const bool started = client->bootstrapTerminalDrain->begin([this, life, timedOut] {
            if (life.expired()) return;
            if (auto record = timedOut.lock(); isRegistered(record)) closeClient(record);
        });
        // The earlier timers are cancelled only when the drain really began, because its callback
        // then takes over closing the connection. Otherwise they stay in force.
        if (started) {
            client->bootstrapChallenge.reset();
            client->handshakeTimeoutTask.cancel();
            client->handshakeTimeoutTask = {};
            client->waitingGraceTask.cancel();
            client->waitingGraceTask = {};
        }
    }
    if (provisioned && attempt && client && !client->bootstrapTerminalDrain->didNotifyProvisioningSuccess) {
        // Set before the callback runs, so one client record announces its pairing at most once. A
        // record that has left the registry but is still alive can also announce it.
        client->bootstrapTerminalDrain->didNotifyProvisioningSuccess = true;
        if (onPairingProvisioned) onPairingProvisioned(attempt->deviceID);
    }
}

// MARK: - Credential transactions

void SecureControlServer::handlePairingTransaction(std::span<const std::uint8_t> payload,
                                                   const std::shared_ptr<ClientRecord>& client) {
    auto violation = [&] { closeClient(client, SecureControlError::protocolViolation()); };
    if (payload.size() > maximumMessageSize) return violation();
    if (client->state.kind != RouteKind::authenticating && client->state.kind != RouteKind::ready) {
        return violation();
    }
    auto decoded = decodeRecord<PairingCredentialTransactionRequest>(payload);
    if (!decoded) return violation();
    const PairingCredentialTransactionRequest request = std::move(*decoded);
    // finishHello sets both together, so past this point the identity and the key of the
    // connection are known.
    if (!client->deviceID || !client->controlPSK) return violation();
    // The phone repeats the credential it was given, exactly.
    if (client->isPendingCredentialRoute &&
        (!client->pendingCredentialID || *client->pendingCredentialID != request.credentialID)) {
        return violation();
    }

    // Nonce ages use uptime, so a change of the wall clock neither forgets a nonce early nor keeps
    // it longer. The table belongs to the server, so a nonce used on one connection is also known
    // on the others.
    const double now = timeSource_.uptime();
    std::erase_if(recentPairingTransactionNonces_,
                  [now](const auto& entry) { return entry.second < now - transactionNonceMemorySeconds; });
    const std::int64_t serverTime = serverTimeMilliseconds();
    // One copy serves the signature check, the comparison with the committed key and the signed
    // answer, so they all use the key this connection authenticated with, whatever the transaction
    // changes.
    const base::Bytes connectionKey = *client->controlPSK;

    // The order matters: the nonce is looked up and stored only after the signature holds, so a
    // message without the key can neither use up a nonce nor fill the table. Failures here are
    // answered and do not close the connection.
    PairingCredentialTransactionOutcome outcome;
    if (request.protocolVersion != pairingProtocolVersion || !isCanonicalIdentifier(request.transactionID) ||
        !isCanonicalIdentifier(request.deviceID) || !isCanonicalIdentifier(request.credentialID) ||
        request.nonce.empty() || request.nonce.size() > maximumTransactionNonceBytes) {
        outcome.errorCode = "PAIRING_TRANSACTION_INVALID";
    } else if (!base::deviceIdentifiersMatch(request.deviceID, *client->deviceID)) {
        outcome.errorCode = "PAIRING_TRANSACTION_WRONG_DEVICE";
    } else if (!request.hasValidSignature(connectionKey)) {
        outcome.errorCode = "PAIRING_TRANSACTION_AUTH_FAILED";
    } else if (recentPairingTransactionNonces_.contains(request.nonce)) {
        // A resent message is answered as before only when it asked for what already holds.
        const auto committedKey = credentials_.controlPSK(request.deviceID);
        // Finalized means that the committed key is the very key this connection uses; a different
        // committed key counts as nothing finalized.
        const bool finalized = committedKey && base::constantTimeEqual(*committedKey, connectionKey);
        const auto state = finalized ? PairingCredentialTransactionState::finalized()
                                     : PairingCredentialTransactionState::none();
        const bool repeatedSuccess = request.action != PairingCredentialTransactionAction::abort &&
                                     decision(request.action, request.transactionID, state) ==
                                         PairingCredentialTransactionDecision::alreadyFinalized;
        // Example: a finalize is resent after it succeeded. The committed key equals the
        // connection key, and if decision reports alreadyFinalized the answer is ok and finalized
        // again. The route is ready by then, so promoted stays false and no second rebuild
        // follows.
        if (repeatedSuccess) {
            outcome.ok = true;
            outcome.finalized = request.action == PairingCredentialTransactionAction::finalize;
        } else {
            outcome.errorCode = "PAIRING_TRANSACTION_REPLAYED";
        }
    } else {
        // Spent before anything is applied, so a failed transaction cannot be retried with it.
        recentPairingTransactionNonces_[request.nonce] = now;
        outcome = credentials_.applyCredentialTransaction(request, connectionKey);
    }

    bool promoted = false;
    if (outcome.ok && outcome.finalized) {
        // Must be read before the lines below overwrite both fields. It is true only when this
        // transaction lifts the route to ready.
        promoted = client->isPendingCredentialRoute || client->state.kind != RouteKind::ready;
        client->isPendingCredentialRoute = false;
        client->pendingCredentialID.reset();
        client->state = ConnectionRouteState::of(RouteKind::ready);
        client->handshakeTimeoutTask.cancel();
        client->handshakeTimeoutTask = {};
        if (promoted) {
            // Those connections were authenticated with the key that was just replaced.
            closeClients(request.deviceID, client->id);
            // The revision is raised before the rebuild is requested, so the rebuild can see that
            // the credentials changed. A server not meant to run skips both.
            if (wantsRunning_) {
                ++credentialConfigurationRevision_;
                requestListenerRebuild();
            }
        }
    }

    PairingCredentialTransactionResponse response;
    response.action = request.action;
    response.ok = outcome.ok;
    response.errorCode = outcome.ok ? std::nullopt : outcome.errorCode;
    response.protocolVersion = pairingProtocolVersion;
    response.transactionID = request.transactionID;
    response.deviceID = request.deviceID;
    response.credentialID = request.credentialID;
    response.macDeviceID = credentials_.deviceUUID();
    response.nonce = request.nonce;
    response.timestampMilliseconds = serverTime;
    // Refusals are signed with the connection key as well, so the phone can check the answer with
    // the key it used for its hello, even when the committed key has just changed.
    response.sign(connectionKey);
    auto encoded = base::encodeJson(response.toJson());
    if (!encoded) return violation();

    std::weak_ptr<ClientRecord> weakClient = client;
    Life life = life_;
    // A promoted route is announced only once the answer is out; the phone's next message waits
    // for that.
    holdReceive(client);
    sendEnvelope(EnvelopeKind::pairingTransactionResult, base::toBytes(*encoded), client,
                 [this, life, weakClient, aborted = outcome.ok && outcome.aborted, ok = outcome.ok,
                  action = request.action, promoted](std::optional<ConnectionError> error) {
                     if (life.expired()) return;
                     // The reply is completed before reading resumes, because releaseReceive may
                     // arm the next receive at once. It also accepts the null pointer that lock
                     // gives for a client already gone.
                     completeTransactionReply(weakClient, std::move(error), aborted, ok, action, promoted);
                     releaseReceive(weakClient.lock());
                 });
}

}  // namespace orvanta
