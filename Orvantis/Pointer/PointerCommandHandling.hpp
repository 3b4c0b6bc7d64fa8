#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "Base/Uuid.hpp"
#include "Orvantis/Core/InboundCommandContext.hpp"
#include "Orvantis/Pointer/PointerMessageDisposition.hpp"
#include "Orvantis/Wire/CommandMessage.hpp"

namespace orvanta {

// The pointer controller as the command pipeline uses it.
class PointerCommandHandling {
public:
    virtual ~PointerCommandHandling() = default;

    virtual PointerMessageDisposition handleMessage(const CommandMessage& command,
                                                    const InboundCommandContext& context,
                                                    bool remoteControlEnabled) = 0;
    // The active pointer session's identifier when that connection owns it.
    virtual std::optional<std::uint64_t> activeSessionIDForConnection(
        const base::Uuid& connectionID) const = 0;
    // Stores the token on the connection's active session; false when it no longer owns one.
    virtual bool bindRealtimeToken(const base::Uuid& connectionID, std::string_view token) = 0;
    // Ends the active session when that connection owns it; any active session when none is given.
    virtual void connectionEnded(const std::optional<base::Uuid>& connectionID) = 0;
};

}  // namespace orvanta
