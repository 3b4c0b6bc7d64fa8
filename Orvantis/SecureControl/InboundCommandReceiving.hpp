#pragma once

#include "Orvantis/Core/InboundCommandContext.hpp"
#include "Orvantis/Wire/CommandMessage.hpp"

namespace orvanta {

// Where the server hands each command a phone sent, once it is decoded and the phone was found to
// speak for itself on its own connection. Called on the main loop; the consumer answers through
// the command channel, never through the return.
class InboundCommandReceiving {
public:
    virtual ~InboundCommandReceiving() = default;

    virtual void handleCommandMessage(const CommandMessage& command,
                                      const InboundCommandContext& context) = 0;
};

}  // namespace orvanta
