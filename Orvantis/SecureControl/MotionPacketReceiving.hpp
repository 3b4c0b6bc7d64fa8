#pragma once

#include <cstdint>
#include <span>

#include "Orvantis/Core/InboundCommandContext.hpp"

namespace orvanta {

// Where the server hands the pointer motion packets of ready phones, from the control WebSocket
// and from the pointer UDP channels alike. Called on the main loop; the bytes are only valid for
// the call.
class MotionPacketReceiving {
public:
    virtual ~MotionPacketReceiving() = default;

    virtual void handleMotionPacket(std::span<const std::uint8_t> packet,
                                    const InboundCommandContext& context) = 0;
};

}  // namespace orvanta
