#pragma once

#include <functional>

#include "Orvantis/Core/InboundCommandContext.hpp"
#include "Orvantis/Wire/CommandMessage.hpp"
#include "Orvantis/Wire/CommandResult.hpp"

namespace orvanta {

// Runs the commands that are neither voice input, pointer nor the liveness check: one entry for
// each owner the catalogue gives them (keep-awake, the media sessions, the system actions), so the
// router's choice of entry is the only branch on the action before the owner's own.
// Each entry calls `completion` exactly once on the main loop, possibly later. Before each of its
// remote-control actions it asks `isAuthorized` and refuses with "Remote control is disabled"
// when that answers false. The system entry answers an action it does not know "Unknown command".
class CommandExecuting {
public:
    using Authorization = std::function<bool()>;
    using Completion = std::function<void(CommandResult)>;

    virtual ~CommandExecuting() = default;

    virtual void executeKeepAwake(const CommandMessage& command, const InboundCommandContext& context,
                                  Authorization isAuthorized, Completion completion) = 0;
    virtual void executeMediaSession(const CommandMessage& command, const InboundCommandContext& context,
                                     Authorization isAuthorized, Completion completion) = 0;
    virtual void executeSystemAction(const CommandMessage& command, const InboundCommandContext& context,
                                     Authorization isAuthorized, Completion completion) = 0;
};

}  // namespace orvanta
