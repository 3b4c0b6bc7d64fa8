#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "Orvantis/Pointer/PointerCommandHandling.hpp"

namespace orvanta {

// The pointer controller as the application wires it.
class PointerControlling : public PointerCommandHandling {
public:
    // Told the identifier of every pointer session that ended.
    std::function<void(std::uint64_t sessionID)> onSessionEnded;

    virtual void handleMotionPacket(std::span<const std::uint8_t> packet,
                                    const InboundCommandContext& context, bool remoteControlEnabled) = 0;
    // At termination: ends the active session and any gesture, and stops watching input.
    virtual void cleanup() = 0;
};

}  // namespace orvanta
