// The phone's signed hello: validation, the signed answer, and what is bound to
// the connection once that answer has gone out.

#include <cmath>

#include "Base/Crypto.hpp"
#include "Orvantis/SecureControl/ControlHelloResponse.hpp"
#include "Orvantis/SecureControl/SecureControlLog.hpp"
#include "Orvantis/SecureControl/SecureControlServer.hpp"

namespace orvanta {

namespace {

using RouteKind = ConnectionRouteState::Kind;

}  // namespace

void SecureControlServer::handleHello(std::span<const std::uint8_t> payload,
                                      const std::shared_ptr<ClientRecord>& client) {
    auto validation = helloValidator_.validate(payload);
    const double helloMonotonicTime = timeSource_.monotonicTime();
    eventRecorder_->record(validation.isAccepted() ? ConnectionReliabilityEventKind::helloAccepted
                                                   : ConnectionReliabilityEventKind::helloRejected,
                           client->id, validation.errorCode);
    if (!validation.isAccepted()) {
        // The name is the one the phone claims; the code says why it was not believed.
        secureControlLog().notice(
            "phone refused: {} ({})",
            base::pub(validation.hello ? validation.hello->deviceName : std::string("unknown phone")),
            base::pub(validation.errorCode.value_or("HELLO_INVALID")));
    }

    // Without a verified key there is nothing to sign an answer with: the phone
    // only sees the close.
    if (!validation.signingPSK) {
        closeClient(client,
                    SecureControlError::authenticationFailed(validation.errorCode.value_or("HELLO_INVALID")));
        return;
    }

    ControlHelloResponse response;
    response.ok = !validation.errorCode.has_value();
    response.errorCode = validation.errorCode;
    response.protocolVersion = SecureControlHelloValidator::supportedProtocolVersion;
    response.macDeviceID = credentials_.deviceUUID();
    response.macDisplayName = macDisplayName();
    response.nonce = validation.hello->nonce;
    response.serverTimeMilliseconds = serverTimeMilliseconds();
    if (response.ok) response.pointerProtocolVersion = pointerProtocolVersion;
    response.signature = base::hmacSHA256Base64(response.signingText(), *validation.signingPSK);

    auto encoded = base::encodeJson(response.toJson());
    if (!encoded) {
        closeClient(client, SecureControlError::protocolViolation());
        return;
    }
    client->acceptedHelloInFlight = response.ok;
    std::weak_ptr<ClientRecord> weakClient = client;
    Life life = life_;
    // The phone's first command follows the answer at once; it must meet the bound route.
    holdReceive(client);
    sendEnvelope(SecureControlEnvelope::Kind::helloResponse, base::toBytes(*encoded), client,
                 [this, life, weakClient, validation = std::move(validation),
                  helloMonotonicTime](std::optional<ConnectionError> error) {
                     if (life.expired()) return;
                     finishHello(weakClient, std::move(error), validation, helloMonotonicTime);
                     releaseReceive(weakClient.lock());
                 });
}

void SecureControlServer::finishHello(const std::weak_ptr<ClientRecord>& weakClient,
                                      std::optional<ConnectionError> sendError,
                                      const SecureControlHelloValidation& validation,
                                      double helloMonotonicTime) {
    auto client = weakClient.lock();
    if (!isRegistered(client)) return;
    client->acceptedHelloInFlight = false;
    if (sendError) {
        closeClient(client, std::move(sendError));
        return;
    }
    if (validation.errorCode) {
        closeClient(client, SecureControlError::authenticationFailed(*validation.errorCode));
        return;
    }

    const ControlHello& hello = *validation.hello;
    const base::Bytes& signingKey = *validation.signingPSK;
    client->deviceID = hello.deviceID;
    client->displayName = hello.deviceName;
    client->controlPSK = signingKey;
    client->commandPeerClock =
        CommandPeerClock{static_cast<double>(hello.timestampMilliseconds) / 1000.0, helloMonotonicTime};
    client->requiresBoundCommandSignature = hello.commandProof.has_value();

    // A key other than the committed one is a newly provisioned credential the
    // phone still has to confirm; such a connection may do nothing but that.
    const auto committedKey = credentials_.controlPSK(hello.deviceID);
    client->isPendingCredentialRoute = !committedKey || !base::constantTimeEqual(*committedKey, signingKey);
    client->pendingCredentialID = credentials_.pendingCredentialID(hello.deviceID, signingKey);
    if (client->isPendingCredentialRoute && !client->pendingCredentialID) {
        closeClient(client, SecureControlError::authenticationFailed("PAIRING_CREDENTIAL_NOT_PENDING"));
        return;
    }

    client->handshakeTimeoutTask.cancel();
    client->handshakeTimeoutTask = {};
    if (client->isPendingCredentialRoute) {
        client->state = ConnectionRouteState::of(RouteKind::authenticating);
        armPendingCredentialTimeout(client);
        reportRouteState(*client, client->state);
        return;
    }
    client->state = ConnectionRouteState::of(RouteKind::ready);
    reportRouteState(*client, client->state);
    notifyAuthenticated(client);
}

}  // namespace orvanta
