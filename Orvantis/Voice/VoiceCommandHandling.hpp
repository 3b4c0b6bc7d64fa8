#pragma once

#include <functional>

#include "Orvantis/Core/InboundCommandContext.hpp"
#include "Orvantis/Wire/CommandMessage.hpp"
#include "Orvantis/Wire/CommandResult.hpp"

namespace orvanta {

// Voice input as the command pipeline uses it.
class VoiceCommandHandling {
public:
    virtual ~VoiceCommandHandling() = default;

    // True when it took the command (a voice input action); it then calls `completion` exactly
    // once on the main loop, possibly later. False otherwise, and `completion` is never called.
    virtual bool handleCommand(const CommandMessage& command, const InboundCommandContext& context,
                               bool remoteControlEnabled, std::function<void(CommandResult)> completion) = 0;
};

}  // namespace orvanta
