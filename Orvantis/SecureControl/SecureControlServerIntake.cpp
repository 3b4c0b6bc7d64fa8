// The one-message-at-a-time receive loop, the checks every message passes, dispatch by envelope
// kind, commands from a ready phone (judged against the command window in the phone's own clock)
// handed to their receiver, and the single way the server writes to a phone, results included.

#include <cmath>
#include <limits>
#include <utility>

#include "Base/CommandStageTrace.hpp"
#include "Base/DeviceIdentifier.hpp"
#include "Orvantis/Pointer/PointerMotionPacket.hpp"
#include "Orvantis/SecureControl/SecureControlServer.hpp"
#include "Orvantis/Wire/PointerCommands.hpp"

namespace orvanta {

namespace {

using RouteKind = ConnectionRouteState::Kind;
using EnvelopeKind = SecureControlEnvelope::Kind;

constexpr std::size_t maximumMessageIDBytes = 128;
constexpr double earliestAgeSeconds = -60;
constexpr double latestAgeSeconds = 120;

bool isWithinWindow(double age) {
    return std::isfinite(age) && age >= earliestAgeSeconds && age <= latestAgeSeconds;
}

// Send completions arrive on the transport's thread; the caller's completion
// runs on the loop.
void deliverSendCompletion(base::MainLoop& loop, std::weak_ptr<int> life,
                           std::optional<platform::TransportError> error,
                           SecureControlServer::SendCompletion completion) {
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

bool SecureControlServer::isWithinCommandWindow(const CommandMessage& command,
                                                const ClientRecord& client) const {
    // Quiet pointer actions on connections without bound signatures may also pass
    // by our own clock: they are never answered, so a drifting phone clock must
    // not silence the pointer. The action was resolved when the command was decoded.
    const double wallClockAge =
        !client.requiresBoundCommandSignature && isQuietPointerAction(command.action.kind())
            ? timeSource_.wallTime() - command.timestamp
            : std::numeric_limits<double>::infinity();
    if (client.commandPeerClock) {
        const double peerAge =
            client.commandPeerClock->estimatedPeerSeconds(timeSource_.monotonicTime()) - command.timestamp;
        if (isWithinWindow(peerAge)) return true;
    }
    return isWithinWindow(wallClockAge);
}

void SecureControlServer::handleCommand(std::span<const std::uint8_t> payload,
                                        const std::shared_ptr<ClientRecord>& client) {
    auto violation = [&] { closeClient(client, SecureControlError::protocolViolation()); };
    if (!client->deviceID) return violation();
    auto command = CommandMessage::fromText(jsonText(payload));
    if (!command) return violation();
    if (!command->messageId || command->messageId->empty() ||
        command->messageId->size() > maximumMessageIDBytes) {
        return violation();
    }
    // A phone may only speak for itself on its own connection.
    if (!command->deviceId || !base::deviceIdentifiersMatch(*command->deviceId, *client->deviceID))
        return violation();

    const bool withinWindow = isWithinCommandWindow(*command, *client);
    base::CommandStageTrace::mark(base::CommandStage::decoded);
    if (commandReceiver) {
        commandReceiver->handleCommandMessage(
            *command,
            makeContext(*client, std::nullopt, client->requiresBoundCommandSignature, withinWindow));
    }
    eventRecorder_->record(ConnectionReliabilityEventKind::commandReceived, client->id);
}

bool SecureControlServer::sendResult(const CommandResult& result, const base::Uuid& connectionID,
                                     std::string_view deviceID, SendCompletion completion) {
    auto encoded = SecureControlEnvelope::encodeResult(result);
    if (!encoded) return false;

    const auto wanted = base::deviceIdentifierValue(deviceID);
    auto belongsToPhone = [&wanted](const ClientRecord& client) {
        return wanted && client.deviceID && base::deviceIdentifierValue(*client.deviceID) == wanted;
    };
    std::shared_ptr<ClientRecord> target;
    if (auto found = clients_.find(connectionID); found != clients_.end() && belongsToPhone(*found->second) &&
                                                  found->second->state.kind == RouteKind::ready) {
        target = found->second;
    }
    // The connection that carried the command may be gone; the answer follows the
    // phone.
    for (auto it = clients_.begin(); !target && it != clients_.end(); ++it) {
        if (belongsToPhone(*it->second) && it->second->state.kind == RouteKind::ready) target = it->second;
    }
    if (!target) return false;
    sendEnvelope(SecureControlEnvelope::Kind::result, *encoded, target, std::move(completion));
    return true;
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
    // Results are sent without a completion: nothing then waits for the transport's answer.
    if (!completion) return client->connection->send(std::move(*encoded), nullptr);
    client->connection->send(std::move(*encoded), [&loop = timeSource_.loop(), life = Life(life_),
                                                   completion = std::move(completion)](
                                                      std::optional<platform::TransportError> error) mutable {
        deliverSendCompletion(loop, std::move(life), std::move(error), std::move(completion));
    });
}

}  // namespace orvanta
