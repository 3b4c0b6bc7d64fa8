#pragma once

#include <functional>

#include "Orvantis/Core/InboundCommandContext.hpp"
#include "Orvantis/Wire/CommandMessage.hpp"
#include "Orvantis/Wire/CommandResult.hpp"

namespace orvanta {

// Runs the commands that are neither voice input, pointer nor the liveness check.
class CommandExecuting {
public:
    virtual ~CommandExecuting() = default;

    // Calls `completion` exactly once on the main loop, possibly later. Before each of its
    // remote-control actions it asks `isAuthorized` and refuses with "Remote control is disabled"
    // when that answers false.
    virtual void execute(const CommandMessage& command, const InboundCommandContext& context,
                         std::function<bool()> isAuthorized,
                         std::function<void(CommandResult)> completion) = 0;
};

}  // namespace orvanta
