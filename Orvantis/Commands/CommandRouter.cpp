/*
 * Sends each command down a path chosen by the owner in its action's traits: voice, pointer, an
 * immediate success for status, or one admission path shared by keep-awake, the media sessions and
 * the system actions. Starting a pointer session takes two steps, because its reply waits for the
 * realtime transport. On the admission path the refusal check comes first, and the service then
 * gets the same authorization function to ask again later. Callbacks that may run late hold
 * `self_` weakly and must lock it before they touch `owners_`.
 */
#include "Orvantis/Commands/CommandRouter.hpp"

#include "Base/CommandStageTrace.hpp"
#include "Orvantis/Wire/CommandPayloadDecoders.hpp"

namespace orvanta {
namespace {

// Error texts for a pointer session start that succeeded in the pointer service but got no usable
// transport: the first when no parameters came back, the second when the token could not be bound.
constexpr auto routerPointerRealtimeUnavailable = "POINTER_REALTIME_UNAVAILABLE";
constexpr auto routerPointerSessionInvalidated = "POINTER_SESSION_INVALIDATED";

// Letting go of a held media key never needs the permission that pressing it does.
bool isMediaKeyRelease(const CommandMessage& command) {
    // The text is decoded only for a hold action. A phase other than `end` still goes through the
    // permission check.
    return command.action.kind() == CommandAction::mediaKeyHold &&
           decodeMediaKeyHoldPhase(command.textValue()) == MediaKeyRequest::HoldPhase::end;
}

}  // namespace

CommandRouter::CommandRouter(Owners owners, base::ControlTimeSource& timeSource)
    : owners_(std::move(owners)), timeSource_(timeSource) {}

void CommandRouter::route(const CommandMessage& command, const InboundCommandContext& context,
                          Delivery deliver) {
    // There is no default here: an owner without a case would fall out of the switch and leave its
    // command unanswered.
    switch (command.action.traits().owner) {
        case CommandOwner::voice:
            // Voice receives the remote-control setting as its value at this moment, and the
            // delivery unwrapped, so its answer does not depend on the router still existing.
            owners_.voice.handleCommand(command, context, owners_.remoteControlEnabled(), std::move(deliver));
            return;
        case CommandOwner::pointer: return routeToPointer(command, context, std::move(deliver));
        case CommandOwner::status:
            base::CommandStageTrace::mark(base::CommandStage::dispatched);
            return deliver(CommandResult::success(command, now()));
        case CommandOwner::mediaSession:
        case CommandOwner::keepAwake:
        case CommandOwner::system: return routeAdmitted(command, context, std::move(deliver));
    }
}

std::optional<std::string> CommandRouter::refusal(const CommandMessage& command,
                                                  const std::function<bool()>& isAuthorized,
                                                  const PermissionHelper& permissions) {
    const auto& traits = command.action.traits();
    // The gate comes before the release exemption, so a gated release still needs remote control.
    // An empty `isAuthorized` counts as not authorized instead of being called.
    if (traits.remoteControlGated && !(isAuthorized && isAuthorized())) return "Remote control is disabled";
    if (isMediaKeyRelease(command)) return std::nullopt;
    return permissions.permissionError(traits.action);
}

void CommandRouter::routeToPointer(const CommandMessage& command, const InboundCommandContext& context,
                                   Delivery deliver) {
    auto disposition = owners_.pointer.handleMessage(command, context, owners_.remoteControlEnabled());
    // Quiet actions are never answered; handled without a reply, a de-duplicated entry stays in
    // flight until it expires.
    if (command.action.traits().quiet || !disposition.handled || !disposition.result) return;
    const CommandResult& result = *disposition.result;
    // Only a successful start is held back for the transport. A failed one, or one whose
    // connection has no active session, falls through and is delivered as the pointer service gave
    // it.
    if (command.action.kind() == CommandAction::pointerSessionStart && result.ok) {
        if (auto sessionID = owners_.pointer.activeSessionIDForConnection(context.connectionID)) {
            // The context and result are captured by copy, since both references may be gone when
            // the transport answers.
            owners_.channel.startPointerRealtimeTransport(
                *sessionID, context,
                [weak = std::weak_ptr(self_), context, result,
                 deliver = std::move(deliver)](std::optional<PointerSessionParameters> parameters) {
                    if (auto self = weak.lock())
                        (*self)->completePointerSessionStart(parameters, context, result, deliver);
                });
            return;
        }
    }
    deliver(result);
}

void CommandRouter::completePointerSessionStart(const std::optional<PointerSessionParameters>& parameters,
                                                const InboundCommandContext& context,
                                                const CommandResult& pointerResult, const Delivery& deliver) {
    // Starts as a failure with a fresh timestamp and the original action and message ID, so the
    // phone can match it to its request. Each branch below fills in either an error or the session
    // data.
    CommandResult reply{pointerResult.action,    false,       std::nullopt, now(),
                        pointerResult.messageId, std::nullopt};
    if (!parameters) {
        // Without a transport the session could not be used, so it is ended here and not left
        // active behind a failed reply.
        owners_.pointer.connectionEnded(context.connectionID);
        reply.error = routerPointerRealtimeUnavailable;
    } else if (owners_.pointer.bindRealtimeToken(context.connectionID, parameters->realtimeToken)) {
        reply.ok = true;
        reply.data = ResultData{.pointerSession = *parameters};
    } else {
        // The session ended or moved to another connection while the transport was negotiated.
        owners_.pointer.connectionEnded(context.connectionID);
        reply.error = routerPointerSessionInvalidated;
    }
    deliver(std::move(reply));
}

void CommandRouter::routeAdmitted(const CommandMessage& command, const InboundCommandContext& context,
                                  Delivery deliver) {
    base::CommandStageTrace::mark(base::CommandStage::dispatched);
    const auto owner = command.action.traits().owner;
    const bool changesPlaying = command.action.traits().changesPlaying;
    // Dropped before the action and again in the completion: a reading cached while the action was
    // running could still show the old state. A refused command also passes through the
    // completion, so it drops the cache twice, which costs only a new reading.
    if (changesPlaying) owners_.nowPlaying.invalidateNowPlaying();
    // Asks for the current state on each call, so a service that waits before acting notices when
    // remote control is switched off or the phone is unpaired meanwhile. Once the router is gone
    // it answers false.
    auto isAuthorized = [weak = std::weak_ptr(self_), context] {
        auto self = weak.lock();
        return self && (*self)->isCommandAuthorized(context);
    };
    auto completion = [weak = std::weak_ptr(self_), changesPlaying,
                       deliver = std::move(deliver)](CommandResult result) {
        auto self = weak.lock();
        if (!self) return;
        if (changesPlaying) (*self)->owners_.nowPlaying.invalidateNowPlaying();
        deliver(std::move(result));
    };
    if (auto refused = refusal(command, isAuthorized, owners_.permissions)) {
        return completion(CommandResult::failure(command, now(), std::move(*refused)));
    }
    switch (owner) {
        case CommandOwner::keepAwake:
            return owners_.commands.executeKeepAwake(command, context, std::move(isAuthorized),
                                                     std::move(completion));
        case CommandOwner::mediaSession: {
            // Handed over on the next turn of the loop; the sessions measure their waits from
            // the moment of dispatch.
            const double receiveTime = timeSource_.uptime();
            // The task is `mutable` so that it can move its captured functions on. The router is
            // locked again inside, because it may be destroyed before that turn comes; the command
            // and connection ID are copies for the same reason.
            timeSource_.loop().post([weak = std::weak_ptr(self_), command,
                                     connectionID = context.connectionID,
                                     isAuthorized = std::move(isAuthorized), receiveTime,
                                     completion = std::move(completion)]() mutable {
                if (auto self = weak.lock()) {
                    (*self)->owners_.mediaSessions().handleMediaCommand(
                        command, connectionID, std::move(isAuthorized), receiveTime, std::move(completion));
                }
            });
            return;
        }
        // Only the system owner arrives here, since `route` sends just three owners this way and
        // the other two have their own cases.
        default:
            return owners_.commands.executeSystemAction(command, context, std::move(isAuthorized),
                                                        std::move(completion));
    }
}

// All three must hold at the time of the call: the setting is on, this connection is ready, and
// the device is still paired.
bool CommandRouter::isCommandAuthorized(const InboundCommandContext& context) const {
    return owners_.remoteControlEnabled() && owners_.channel.hasReadyConnection(context) &&
           owners_.pairedDevices.hasPairedDevice(context.deviceID);
}

}  // namespace orvanta
