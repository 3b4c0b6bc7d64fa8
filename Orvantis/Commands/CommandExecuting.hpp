#pragma once

#include <functional>

#include "Orvantis/Core/InboundCommandContext.hpp"
#include "Orvantis/Wire/CommandMessage.hpp"
#include "Orvantis/Wire/CommandResult.hpp"

namespace orvanta {

// Runs the keep-awake commands and the system actions: one entry for each of the two owners, so the
// router's choice of entry is the only branch on the action before the owner's own. The router has
// already let the command through its remote-control gate and permission check; `isAuthorized`
// asks the gate again for the steps that come later. Each entry calls `completion` exactly once on
// the main loop, possibly later. The system entry answers an action it does not know "Unknown
// command".
class CommandExecuting {
public:
    using Authorization = std::function<bool()>;
    using Completion = std::function<void(CommandResult)>;

    virtual ~CommandExecuting() = default;

    virtual void executeKeepAwake(const CommandMessage& command, const InboundCommandContext& context,
                                  Authorization isAuthorized, Completion completion) = 0;
    virtual void executeSystemAction(const CommandMessage& command, const InboundCommandContext& context,
                                     Authorization isAuthorized, Completion completion) = 0;
};

}  // namespace orvanta
