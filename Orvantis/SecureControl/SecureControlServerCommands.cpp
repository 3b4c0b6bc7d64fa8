// Commands from a ready phone, judged against the command window in the phone's
// own clock, and results routed back to the phone that asked.

#include <cmath>
#include <limits>

#include "Base/CommandStageTrace.hpp"
#include "Base/DeviceIdentifier.hpp"
#include "Orvantis/SecureControl/SecureControlServer.hpp"
#include "Orvantis/Wire/PointerCommands.hpp"

namespace orvanta {

namespace {

using RouteKind = ConnectionRouteState::Kind;

constexpr std::size_t maximumMessageIDBytes = 128;
constexpr double earliestAgeSeconds = -60;
constexpr double latestAgeSeconds = 120;

bool isWithinWindow(double age) {
    return std::isfinite(age) && age >= earliestAgeSeconds && age <= latestAgeSeconds;
}

}  // namespace

bool SecureControlServer::isWithinCommandWindow(const CommandMessage& command,
                                                const ClientRecord& client) const {
    // Quiet pointer actions on connections without bound signatures may also pass
    // by our own clock: they are never answered, so a drifting phone clock must
    // not silence the pointer.
    const double wallClockAge = !client.requiresBoundCommandSignature && isQuietPointerAction(command.action)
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
    const auto commandDevice =
        command->deviceId ? base::normalizedDeviceIdentifier(*command->deviceId) : std::nullopt;
    const auto clientDevice = base::normalizedDeviceIdentifier(*client->deviceID);
    if (!commandDevice || !clientDevice || *commandDevice != *clientDevice) return violation();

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

    const auto wanted = base::normalizedDeviceIdentifier(deviceID);
    auto belongsToPhone = [&wanted](const ClientRecord& client) {
        return wanted && client.deviceID && base::normalizedDeviceIdentifier(*client.deviceID) == wanted;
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

}  // namespace orvanta
