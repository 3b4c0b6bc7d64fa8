#pragma once

#include "Orvantis/Pointer/PointerControlling.hpp"

namespace orvanta {

// The remote pointer. Pointer sessions are not built yet: no action is taken as a pointer
// command (so the command controller answers it as unknown), no session ever starts and motion
// packets are dropped, which leaves the real pointer untouched.
class PointerController final : public PointerControlling {
public:
    PointerMessageDisposition handleMessage(const CommandMessage&, const InboundCommandContext&,
                                            bool) override {
        return PointerMessageDisposition::notPointer();
    }
    std::optional<std::uint64_t> activeSessionIDForConnection(const base::Uuid&) const override {
        return std::nullopt;
    }
    bool bindRealtimeToken(const base::Uuid&, std::string_view) override { return false; }
    void connectionEnded(const std::optional<base::Uuid>&) override {}
    void handleMotionPacket(std::span<const std::uint8_t>, const InboundCommandContext&, bool) override {}
    void cleanup() override {}
};

}  // namespace orvanta
