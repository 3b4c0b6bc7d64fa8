#pragma once

#include <memory>
#include <optional>

#include "Base/ControlTimeSource.hpp"
#include "Orvantis/Commands/CommandExecutionDeduplicator.hpp"
#include "Orvantis/Commands/CommandRouter.hpp"
#include "Orvantis/Core/InboundCommandContext.hpp"
#include "Orvantis/Pairing/CommandSignatureVerifying.hpp"
#include "Orvantis/SecureControl/CommandChannel.hpp"
#include "Orvantis/SecureControl/InboundCommandReceiving.hpp"
#include "Orvantis/Wire/CommandMessage.hpp"
#include "Orvantis/Wire/CommandResult.hpp"

namespace orvanta {

// What becomes of one command a phone sent: checked, run at most once, handed to the router
// (which finds the service that owns it), and answered with exactly one result per waiting connection — or
// dropped without any answer. Never throws and logs nothing: commands arrive at a high rate and carry user
// data. Confined to the main loop; completions hold the pipeline weakly, so a result that completes after it
// is gone is not sent.
class InboundCommandPipeline : public std::enable_shared_from_this<InboundCommandPipeline>,
                               public InboundCommandReceiving {
public:
    // Every service outlives the pipeline; results go back through the owners' channel.
    static std::shared_ptr<InboundCommandPipeline> create(CommandSignatureVerifying& signatures,
                                                          CommandRouter::Owners owners,
                                                          base::ControlTimeSource& timeSource);

    void handleCommandMessage(const CommandMessage& command, const InboundCommandContext& context) override;

    // At termination: forget every pending and stored result.
    void shutdown() { deduplicator_.removeAll(); }
    CommandExecutionDeduplicator& deduplicator() { return deduplicator_; }

private:
    // The message ID under which a command was recorded (its phone is the context's), or none
    // for a command that runs without an entry.
    using RecordedID = std::optional<std::string>;

    InboundCommandPipeline(CommandSignatureVerifying& signatures, CommandRouter::Owners owners,
                           base::ControlTimeSource& timeSource);

    void executeCommand(const CommandMessage& command, const InboundCommandContext& context,
                        const RecordedID& recorded);
    void deliver(CommandResult result, const InboundCommandContext& context, const RecordedID& recorded);
    // A completion that delivers its result unless the pipeline is gone by then.
    std::function<void(CommandResult)> deliveryCompletion(const InboundCommandContext& context,
                                                          const RecordedID& recorded);
    void send(const CommandResult& result, const InboundCommandContext& context);
    double now() const { return timeSource_.wallTime(); }

    CommandSignatureVerifying& signatures_;
    CommandChannel& channel_;
    base::ControlTimeSource& timeSource_;
    CommandExecutionDeduplicator deduplicator_;
    CommandRouter router_;
};

}  // namespace orvanta
