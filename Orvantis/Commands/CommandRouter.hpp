#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "Base/ControlTimeSource.hpp"
#include "Orvantis/Commands/CommandExecuting.hpp"
#include "Orvantis/Core/InboundCommandContext.hpp"
#include "Orvantis/Core/PermissionHelper.hpp"
#include "Orvantis/Media/MediaCommandHandling.hpp"
#include "Orvantis/Media/NowPlayingCacheInvalidating.hpp"
#include "Orvantis/Pairing/PairedDeviceLookup.hpp"
#include "Orvantis/Pointer/PointerCommandHandling.hpp"
#include "Orvantis/SecureControl/CommandChannel.hpp"
#include "Orvantis/Voice/VoiceCommandHandling.hpp"
#include "Orvantis/Wire/CommandMessage.hpp"
#include "Orvantis/Wire/CommandResult.hpp"

namespace orvanta {

// Hands a checked command to the service the catalogue names as its owner: the one place a
// command's action decides where it goes. Before keep-awake, the media sessions and the system
// actions it applies the catalogue's remote-control gate and the action's permission. Quiet
// actions are run and never answered; every other action's result goes to the delivery it came
// with, exactly once, or not at all when the router is gone by then. Confined to the main loop.
class CommandRouter {
public:
    // Every service outlives the router.
    struct Owners {
        PairedDeviceLookup& pairedDevices;
        // Where results go back to the phone.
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
    using Delivery = std::function<void(CommandResult)>;

    CommandRouter(Owners owners, base::ControlTimeSource& timeSource);
    CommandRouter(const CommandRouter&) = delete;
    CommandRouter& operator=(const CommandRouter&) = delete;

    void route(const CommandMessage& command, const InboundCommandContext& context, Delivery deliver);

    // Why a command of keep-awake, the media sessions or the system actions is refused before it
    // runs — the remote-control gate the catalogue names, then the action's permission —, or
    // nothing when it may run.
    static std::optional<std::string> refusal(const CommandMessage& command,
                                              const std::function<bool()>& isAuthorized,
                                              const PermissionHelper& permissions);

private:
    void routeToPointer(const CommandMessage& command, const InboundCommandContext& context,
                        Delivery deliver);
    void completePointerSessionStart(const std::optional<PointerSessionParameters>& parameters,
                                     const InboundCommandContext& context, const CommandResult& pointerResult,
                                     const Delivery& deliver);
    // Keep-awake, the media sessions and the system actions: gated, and with what is playing
    // read afresh around the actions that change it.
    void routeAdmitted(const CommandMessage& command, const InboundCommandContext& context, Delivery deliver);
    bool isCommandAuthorized(const InboundCommandContext& context) const;
    double now() const { return timeSource_.wallTime(); }

    Owners owners_;
    base::ControlTimeSource& timeSource_;
    // Completions that arrive after the router is gone find this expired.
    std::shared_ptr<CommandRouter*> self_ = std::make_shared<CommandRouter*>(this);
};

}  // namespace orvanta
