#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "Orvantis/SecureControl/InboundCommandReceiving.hpp"
#include "Orvantis/SecureControl/MotionPacketReceiving.hpp"

namespace testsupport {

// A consumer of what the server receives that hands each command and motion packet to the test's
// own function; one that is not set drops what it would get.
class InboundCallbacks final : public orvanta::InboundCommandReceiving,
                               public orvanta::MotionPacketReceiving {
public:
    std::function<void(const orvanta::CommandMessage&, const orvanta::InboundCommandContext&)> onCommand;
    std::function<void(std::span<const std::uint8_t>, const orvanta::InboundCommandContext&)> onMotionPacket;

    void handleCommandMessage(const orvanta::CommandMessage& command,
                              const orvanta::InboundCommandContext& context) override {
        if (onCommand) onCommand(command, context);
    }
    void handleMotionPacket(std::span<const std::uint8_t> packet,
                            const orvanta::InboundCommandContext& context) override {
        if (onMotionPacket) onMotionPacket(packet, context);
    }
};

}  // namespace testsupport
