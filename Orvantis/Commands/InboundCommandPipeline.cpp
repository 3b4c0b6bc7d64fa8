#include "Orvantis/Commands/InboundCommandPipeline.hpp"

#include <cmath>
#include <utility>

#include "Base/CommandStageTrace.hpp"

namespace orvanta {
namespace {

constexpr auto timestampOutOfRange = "COMMAND_TIMESTAMP_OUT_OF_RANGE";
constexpr auto pointerRealtimeUnavailable = "POINTER_REALTIME_UNAVAILABLE";
constexpr auto pointerSessionInvalidated = "POINTER_SESSION_INVALIDATED";

}  // namespace

std::shared_ptr<InboundCommandPipeline> InboundCommandPipeline::create(Services services,
                                                                       base::ControlTimeSource& timeSource) {
    return std::shared_ptr<InboundCommandPipeline>(
        new InboundCommandPipeline(std::move(services), timeSource));
}

InboundCommandPipeline::InboundCommandPipeline(Services services, base::ControlTimeSource& timeSource)
    : services_(std::move(services)), timeSource_(timeSource), deduplicator_(timeSource) {}

void InboundCommandPipeline::handleCommandMessage(const CommandMessage& command,
                                                  const InboundCommandContext& context) {
    const auto& traits = command.action.traits();
    const bool quietPointerAction = traits.quiet;
    // A command that fails its signature leaves no trace, so a correctly signed retry runs.
    if (!services_.signatures.verifyCommandSignature(command, context.deviceID,
                                                     context.requiresBoundCommandSignature)) {
        return;
    }
    base::CommandStageTrace::mark(base::CommandStage::verified);
    if (!context.isWithinCommandWindow) {
        if (!quietPointerAction) send(CommandResult::failure(command, now(), timestampOutOfRange), context);
        return;
    }
    if (quietPointerAction) {
        services_.pointer.handleMessage(command, context, services_.remoteControlEnabled());
        return;
    }
    // What changes nothing may run as often as the phone asks.
    if (traits.retention == CommandRetention::unrecorded) {
        executeCommand(command, context, std::nullopt);
        return;
    }
    if (!command.messageId || command.messageId->empty()) return;

    const CommandExecutionDeduplicator::Key key{context.deviceID, *command.messageId};
    const auto policy = CommandExecutionDeduplicator::retentionPolicy(traits.action, command.value);
    auto decision = deduplicator_.begin(key, context, policy);
    base::CommandStageTrace::mark(base::CommandStage::deduplicated);
    switch (decision.kind) {
        case CommandExecutionDeduplicator::BeginDecision::Kind::execute:
            executeCommand(command, context, key);
            break;
        case CommandExecutionDeduplicator::BeginDecision::Kind::joined: break;
        case CommandExecutionDeduplicator::BeginDecision::Kind::cached:
            send(*decision.cachedResult, context);
            break;
    }
}

void InboundCommandPipeline::executeCommand(const CommandMessage& command,
                                            const InboundCommandContext& context, const Key& key) {
    if (services_.voice.handleCommand(command, context, services_.remoteControlEnabled(),
                                      deliveryCompletion(context, key))) {
        return;
    }
    if (routeToPointer(command, context, key)) return;
    if (command.action.kind() == CommandAction::ping) {
        base::CommandStageTrace::mark(base::CommandStage::dispatched);
        deliver(CommandResult::success(command, now()), context, key);
        return;
    }
    runInCommandController(command, context, key);
}

bool InboundCommandPipeline::routeToPointer(const CommandMessage& command,
                                            const InboundCommandContext& context, const Key& key) {
    auto disposition = services_.pointer.handleMessage(command, context, services_.remoteControlEnabled());
    if (!disposition.handled) return false;
    // Handled without a reply: a de-duplicated entry stays in flight until it expires.
    if (!disposition.result) return true;
    const CommandResult& result = *disposition.result;
    if (command.action.kind() == CommandAction::pointerSessionStart && result.ok) {
        if (auto sessionID = services_.pointer.activeSessionIDForConnection(context.connectionID)) {
            services_.channel.startPointerRealtimeTransport(
                *sessionID, context,
                [weak = weak_from_this(), context, result,
                 key](std::optional<PointerSessionParameters> parameters) {
                    if (auto self = weak.lock())
                        self->completePointerSessionStart(parameters, context, result, key);
                });
            return true;
        }
    }
    deliver(result, context, key);
    return true;
}

void InboundCommandPipeline::runInCommandController(const CommandMessage& command,
                                                    const InboundCommandContext& context, const Key& key) {
    base::CommandStageTrace::mark(base::CommandStage::dispatched);
    const bool mediaStateChanges = command.action.traits().changesPlaying;
    if (mediaStateChanges) services_.nowPlaying.invalidateNowPlaying();
    auto isAuthorized = [weak = weak_from_this(), context] {
        auto self = weak.lock();
        return self && self->isCommandAuthorized(context);
    };
    auto completion = [weak = weak_from_this(), context, key, mediaStateChanges](CommandResult result) {
        auto self = weak.lock();
        if (!self) return;
        if (mediaStateChanges) self->services_.nowPlaying.invalidateNowPlaying();
        self->deliver(std::move(result), context, key);
    };
    services_.commands.execute(command, context, std::move(isAuthorized), std::move(completion));
}

void InboundCommandPipeline::completePointerSessionStart(
    const std::optional<PointerSessionParameters>& parameters, const InboundCommandContext& context,
    const CommandResult& pointerResult, const Key& key) {
    CommandResult reply{pointerResult.action,    false,       std::nullopt, now(),
                        pointerResult.messageId, std::nullopt};
    if (!parameters) {
        services_.pointer.connectionEnded(context.connectionID);
        reply.error = pointerRealtimeUnavailable;
    } else if (services_.pointer.bindRealtimeToken(context.connectionID, parameters->realtimeToken)) {
        reply.ok = true;
        reply.data = ResultData{.pointerSession = *parameters};
    } else {
        // The session ended or moved to another connection while the transport was negotiated.
        services_.pointer.connectionEnded(context.connectionID);
        reply.error = pointerSessionInvalidated;
    }
    deliver(std::move(reply), context, key);
}

bool InboundCommandPipeline::isCommandAuthorized(const InboundCommandContext& context) const {
    return services_.remoteControlEnabled() && services_.channel.hasReadyConnection(context) &&
           services_.pairedDevices.hasPairedDevice(context.deviceID);
}

void InboundCommandPipeline::deliver(CommandResult result, const InboundCommandContext& context,
                                     const Key& key) {
    base::CommandStageTrace::mark(base::CommandStage::resulted);
    // A result holding a non-finite number cannot be encoded, so it would reach no phone and,
    // once stored, be replayed unanswerable to every retry. Unknown values are absent instead.
    if (result.data) result.data->dropNonFiniteValues();
    if (!std::isfinite(result.timestamp)) result.timestamp = now();

    std::vector<InboundCommandContext> waiters;
    if (key) waiters = deduplicator_.complete(key->deviceID, key->messageID, result);
    if (waiters.empty()) waiters.push_back(context);
    for (const auto& waiter : waiters) send(result, waiter);
}

std::function<void(CommandResult)> InboundCommandPipeline::deliveryCompletion(
    const InboundCommandContext& context, const Key& key) {
    return [weak = weak_from_this(), context, key](CommandResult result) {
        if (auto self = weak.lock()) self->deliver(std::move(result), context, key);
    };
}

void InboundCommandPipeline::send(const CommandResult& result, const InboundCommandContext& context) {
    services_.channel.sendResult(result, context.connectionID, context.deviceID);
}

}  // namespace orvanta
