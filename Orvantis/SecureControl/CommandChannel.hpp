#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "Base/Uuid.hpp"
#include "Orvantis/Core/InboundCommandContext.hpp"
#include "Orvantis/Wire/CommandResult.hpp"
#include "Orvantis/Wire/PointerSessionParameters.hpp"

namespace orvanta {

// What the command pipeline needs of the phone channel.
class CommandChannel {
public:
    virtual ~CommandChannel() = default;

    // Sends one result; when that connection has gone, to another ready connection of the same
    // phone, or not at all. Returns whether it was handed to a connection.
    virtual bool sendResult(const CommandResult& result, const base::Uuid& connectionID,
                            std::string_view deviceID) = 0;
    // The connection of the context is still ready and bound to the same phone.
    virtual bool hasReadyConnection(const InboundCommandContext& context) const = 0;
    // Negotiates the realtime transport of a pointer session; `completion` runs once on the main
    // loop with the parameters, or with none when the negotiation failed.
    virtual void startPointerRealtimeTransport(
        std::uint64_t sessionID, const InboundCommandContext& context,
        std::function<void(std::optional<PointerSessionParameters>)> completion) = 0;
};

}  // namespace orvanta
