#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "Base/ControlTimeSource.hpp"
#include "Orvantis/Commands/CommandExecuting.hpp"
#include "Orvantis/Commands/CommandExecutionDeduplicator.hpp"
#include "Orvantis/Commands/CommandRouter.hpp"
#include "Orvantis/Core/InboundCommandContext.hpp"
#include "Orvantis/Media/NowPlayingCacheInvalidating.hpp"
#include "Orvantis/Pairing/CommandSignatureVerifying.hpp"
#include "Orvantis/Pairing/PairedDeviceLookup.hpp"
#include "Orvantis/Pointer/PointerCommandHandling.hpp"
#include "Orvantis/SecureControl/CommandChannel.hpp"
#include "Orvantis/SecureControl/InboundCommandReceiving.hpp"
#include "Orvantis/Voice/VoiceCommandHandling.hpp"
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
    // Every service outlives the pipeline.
    struct Services {
        CommandSignatureVerifying& signatures;
        PairedDeviceLookup& pairedDevices;
        CommandChannel& channel;
        VoiceCommandHandling& voice;
        PointerCommandHandling& pointer;
        CommandExecuting& commands;
        // Made on the first media command and kept by whoever hands them over.
        std::function<MediaCommandHandling&()> mediaSessions;
        const PermissionHelper& permissions;
        NowPlayingCacheInvalidating& nowPlaying;
        std::function<bool()> remoteControlEnabled;  // read afresh each time
    };

    static std::shared_ptr<InboundCommandPipeline> create(Services services,
                                                          base::ControlTimeSource& timeSource);

    void handleCommandMessage(const CommandMessage& command, const InboundCommandContext& context) override;

    // At termination: forget every pending and stored result.
    void shutdown() { deduplicator_.removeAll(); }
    CommandExecutionDeduplicator& deduplicator() { return deduplicator_; }

private:
    using Key = std::optional<CommandExecutionDeduplicator::Key>;

    InboundCommandPipeline(Services services, base::ControlTimeSource& timeSource);

    void executeCommand(const CommandMessage& command, const InboundCommandContext& context, const Key& key);
    void deliver(CommandResult result, const InboundCommandContext& context, const Key& key);
    // A completion that delivers its result unless the pipeline is gone by then.
    std::function<void(CommandResult)> deliveryCompletion(const InboundCommandContext& context,
                                                          const Key& key);
    void send(const CommandResult& result, const InboundCommandContext& context);
    double now() const { return timeSource_.wallTime(); }

    Services services_;
    base::ControlTimeSource& timeSource_;
    CommandExecutionDeduplicator deduplicator_;
    CommandRouter router_;
};

}  // namespace orvanta
