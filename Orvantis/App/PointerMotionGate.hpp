#pragma once

#include <cstdint>
#include <span>

#include "Orvantis/Core/ConfigurationManager.hpp"
#include "Orvantis/Core/InboundCommandContext.hpp"
#include "Orvantis/Pointer/PointerControlling.hpp"
#include "Orvantis/SecureControl/MotionPacketReceiving.hpp"

namespace orvanta {

// The pointer controller as the server's motion receiver. Each packet goes on with the
// remote-control switch as the configuration holds it at that moment, so a packet that arrives
// after the user turned remote control off ends the pointer session instead of moving the pointer.
// Both collaborators outlive the gate.
class PointerMotionGate final : public MotionPacketReceiving {
public:
    PointerMotionGate(PointerControlling& pointer, const ConfigurationManager& configuration)
        : pointer_(pointer), configuration_(configuration) {}

    void handleMotionPacket(std::span<const std::uint8_t> packet,
                            const InboundCommandContext& context) override {
        pointer_.handleMotionPacket(packet, context, configuration_.configuration.get().remoteControlEnabled);
    }

private:
    PointerControlling& pointer_;
    const ConfigurationManager& configuration_;
};

}  // namespace orvanta
