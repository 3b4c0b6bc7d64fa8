// The one-message-at-a-time receive loop, the checks every message passes,
// dispatch by envelope kind, and the single way the server writes to a phone.

#include <cmath>
#include <utility>

#include "Base/CommandStageTrace.hpp"
#include "Orvantis/Pointer/PointerMotionPacket.hpp"
#include "Orvantis/SecureControl/SecureControlServer.hpp"

namespace orvanta {

namespace {

using RouteKind = ConnectionRouteState::Kind;
using EnvelopeKind = SecureControlEnvelope::Kind;

// Send completions arrive on the transport's thread; the caller's completion
// runs on the loop.
void deliverSendCompletion(base::MainLoop& loop, std::weak_ptr<int> life,
                           std::optional<platform::TransportError> error,
                           SecureControlServer::SendCompletion completion) {
    if (!completion) return;
    loop.post([life = std::move(life), error = std::move(error), completion = std::move(completion)] {
        if (life.expired()) return;
        completion(error ? std::optional<SecureControlServer::ConnectionError>(*error) : std::nullopt);
    });
}

}  // namespace

void SecureControlServer::armReceive(const std::shared_ptr<ClientRecord>& client) {
    const base::Uuid clientID = client->id;
    const base::Uuid loopID = client->receiveLoopID;
    Life life = life_;
    auto& timeSource = timeSource_;
    client->connection->receiveMessage(
        [this, life, clientID, loopID, &timeSource](platform::ReceivedMessage message) {
            if (life.expired()) return;
            // Stamped here, before any hop, so the motion path sees when the bytes
            // really arrived.
            const double uptime = std::max(0.0, timeSource.uptime());
            const auto receivedAtMicros = static_cast<std::uint64_t>(std::floor(uptime * 1'000'000));
            // A proven connection delivers on the loop itself: the message is handled at once
            // instead of after another turn of the loop. Failures and ends still go through the
            // queue, after the transport has finished with them.
            if (message.content && !message.error &&
                timeSource.loop().context().get_executor().running_in_this_thread()) {
                processReceiveCompletion(clientID, loopID, std::move(message), receivedAtMicros);
                return;
            }
            timeSource.loop().post(
                [this, life, clientID, loopID, message = std::move(message), receivedAtMicros]() mutable {
                    if (life.expired()) return;
                    processReceiveCompletion(clientID, loopID, std::move(message), receivedAtMicros);
                });
        });
}

void SecureControlServer::processReceiveCompletion(const base::Uuid& clientID, const base::Uuid& loopID,
                                                   platform::ReceivedMessage message,
                                                   std::uint64_t receivedAtMicros) {
    base::CommandStageTrace::mark(base::CommandStage::received);
    auto found = clients_.find(clientID);
    if (found == clients_.end()) return;
    const auto client = found->second;
    if (client->receiveLoopID != loopID) return;
    if (message.error) {
        closeClient(client, *message.error);
        return;
    }
    if (!message.content && message.isComplete) {
        closeClient(client);
        return;
    }
    if (message.content && !message.content->empty()) {
        handleMessage(*message.content, message.isBinary, receivedAtMicros, client);
    }
    // The next message is read only once this one has been fully handled, so a
    // phone's messages are taken strictly in order.
    if (!isRegistered(client) || client->receiveLoopID != loopID) return;
    if (client->receiveHeldForAnswer) {
        client->heldReceiveLoopID = loopID;
        return;
    }
    armReceive(client);
}

void SecureControlServer::holdReceive(const std::shared_ptr<ClientRecord>& client) {
    client->receiveHeldForAnswer = true;
}

void SecureControlServer::releaseReceive(const std::shared_ptr<ClientRecord>& client) {
    if (!client) return;
    client->receiveHeldForAnswer = false;
    const auto held = std::exchange(client->heldReceiveLoopID, std::nullopt);
    if (held && isRegistered(client) && client->receiveLoopID == *held) armReceive(client);
}

void SecureControlServer::handleMessage(std::span<const std::uint8_t> message, bool isBinary,
                                        std::uint64_t receivedAtMicros,
                                        const std::shared_ptr<ClientRecord>& client) {
    if (client->bootstrapTerminalDrain->state() == BootstrapTerminalDrain::State::draining) return;
    if (message.size() > maximumMessageSize || !isBinary) {
        closeClient(client, SecureControlError::protocolViolation());
        return;
    }
    if (isMotionPacket(message)) {
        const bool mayMove = client->state.kind == RouteKind::ready && !client->isPendingCredentialRoute &&
                             client->deviceID.has_value();
        if (mayMove && motionReceiver)
            motionReceiver->handleMotionPacket(message, makeContext(*client, receivedAtMicros, false, true));
        return;
    }
    auto envelope = SecureControlEnvelope::decode(message);
    if (!envelope) {
        closeClient(client, SecureControlError::protocolViolation());
        return;
    }
    dispatchEnvelope(*envelope, client);
}

void SecureControlServer::dispatchEnvelope(const SecureControlEnvelope& envelope,
                                           const std::shared_ptr<ClientRecord>& client) {
    const bool authenticated = client->deviceID.has_value();
    const bool commandsAllowed = client->state.kind == RouteKind::ready && !client->isPendingCredentialRoute;
    auto violation = [&] { closeClient(client, SecureControlError::protocolViolation()); };
    switch (envelope.kind) {
        case EnvelopeKind::hello: return authenticated ? violation() : handleHello(envelope.payload, client);
        case EnvelopeKind::command:
            return commandsAllowed ? handleCommand(envelope.payload, client) : violation();
        case EnvelopeKind::bootstrapChallenge:
            return authenticated ? violation() : handleBootstrapChallenge(envelope.payload, client);
        case EnvelopeKind::bootstrap:
            return authenticated ? violation() : handleBootstrap(envelope.payload, client);
        case EnvelopeKind::pairingTransaction:
            return authenticated ? handlePairingTransaction(envelope.payload, client) : violation();
        case EnvelopeKind::bootstrapChallengeResponse:
        case EnvelopeKind::bootstrapResponse:
        case EnvelopeKind::helloResponse:
        case EnvelopeKind::pairingTransactionResult:
        case EnvelopeKind::result: return violation();
    }
}

void SecureControlServer::sendEnvelope(SecureControlEnvelope::Kind kind,
                                       std::span<const std::uint8_t> payload,
                                       const std::shared_ptr<ClientRecord>& client,
                                       SendCompletion completion) {
    auto encoded = SecureControlEnvelope::encode(kind, payload);
    if (!encoded || encoded->size() > maximumMessageSize) {
        if (completion) completion(SecureControlError::messageTooLarge());
        return;
    }
    base::CommandStageTrace::mark(base::CommandStage::encoded);
    client->connection->send(std::move(*encoded), [&loop = timeSource_.loop(), life = Life(life_),
                                                   completion = std::move(completion)](
                                                      std::optional<platform::TransportError> error) mutable {
        deliverSendCompletion(loop, std::move(life), std::move(error), std::move(completion));
    });
}

}  // namespace orvanta
