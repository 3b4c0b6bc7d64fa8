#include "Orvantis/Commands/InboundCommandPipeline.hpp"

#include <cmath>
#include <utility>

#include "Base/CommandStageTrace.hpp"

namespace orvanta {
namespace {

constexpr auto timestampOutOfRange = "COMMAND_TIMESTAMP_OUT_OF_RANGE";

}  // namespace

std::shared_ptr<InboundCommandPipeline> InboundCommandPipeline::create(CommandSignatureVerifying& signatures,
                                                                       CommandRouter::Owners owners,
                                                                       base::ControlTimeSource& timeSource) {
    return std::shared_ptr<InboundCommandPipeline>(
        new InboundCommandPipeline(signatures, std::move(owners), timeSource));
}

InboundCommandPipeline::InboundCommandPipeline(CommandSignatureVerifying& signatures,
                                               CommandRouter::Owners owners,
                                               base::ControlTimeSource& timeSource)
    : signatures_(signatures),
      channel_(owners.channel),
      timeSource_(timeSource),
      deduplicator_(timeSource),
      router_(std::move(owners), timeSource) {}

void InboundCommandPipeline::handleCommandMessage(const CommandMessage& command,
                                                  const InboundCommandContext& context) {
    const auto& traits = command.action.traits();
    // A command that fails its signature leaves no trace, so a correctly signed retry runs.
    if (!signatures_.verifyCommandSignature(command, context.deviceID,
                                            context.requiresBoundCommandSignature)) {
        return;
    }
    base::CommandStageTrace::mark(base::CommandStage::verified);
    if (!context.isWithinCommandWindow) {
        // Quiet pointer input is never answered, not even to say it came too late.
        if (!traits.quiet) send(CommandResult::failure(command, now(), timestampOutOfRange), context);
        return;
    }
    // What changes nothing, and high-rate pointer input (which the router never answers), run
    // as often as the phone asks, without an entry.
    if (traits.retention == CommandRetention::unrecorded) {
        executeCommand(command, context, std::nullopt);
        return;
    }
    if (!command.messageId || command.messageId->empty()) return;

    const CommandExecutionDeduplicator::KeyView key{context.deviceID, *command.messageId};
    const auto policy = CommandExecutionDeduplicator::retentionPolicy(traits.action, command.value);
    auto decision = deduplicator_.begin(key, context, policy);
    base::CommandStageTrace::mark(base::CommandStage::deduplicated);
    switch (decision.kind) {
        case CommandExecutionDeduplicator::BeginDecision::Kind::execute:
            executeCommand(command, context, command.messageId);
            break;
        case CommandExecutionDeduplicator::BeginDecision::Kind::joined: break;
        case CommandExecutionDeduplicator::BeginDecision::Kind::cached:
            send(*decision.cachedResult, context);
            break;
    }
}

void InboundCommandPipeline::executeCommand(const CommandMessage& command,
                                            const InboundCommandContext& context,
                                            const RecordedID& recorded) {
    router_.route(command, context, deliveryCompletion(context, recorded));
}

void InboundCommandPipeline::deliver(CommandResult result, const InboundCommandContext& context,
                                     const RecordedID& recorded) {
    base::CommandStageTrace::mark(base::CommandStage::resulted);
    // A result holding a non-finite number cannot be encoded, so it would reach no phone and,
    // once stored, be replayed unanswerable to every retry. Unknown values are absent instead.
    if (result.data) result.data->dropNonFiniteValues();
    if (!std::isfinite(result.timestamp)) result.timestamp = now();

    std::vector<InboundCommandContext> waiters;
    if (recorded) waiters = deduplicator_.complete(context.deviceID, *recorded, result);
    if (waiters.empty()) waiters.push_back(context);
    for (const auto& waiter : waiters) send(result, waiter);
}

std::function<void(CommandResult)> InboundCommandPipeline::deliveryCompletion(
    const InboundCommandContext& context, const RecordedID& recorded) {
    return [weak = weak_from_this(), context, recorded](CommandResult result) {
        if (auto self = weak.lock()) self->deliver(std::move(result), context, recorded);
    };
}

void InboundCommandPipeline::send(const CommandResult& result, const InboundCommandContext& context) {
    channel_.sendResult(result, context.connectionID, context.deviceID);
}

}  // namespace orvanta
