#pragma once

#include "Orvantis/Pointer/PointerUDPRealtimeReceiver.hpp"

namespace orvanta {

// Stands in while this system has no UDP motion channel: it is made for usable inputs only, but
// its listener can never be created, so every start reports `pointerTransportUnavailable` at once
// and the phone keeps its motion inside the control WebSocket. It opens no socket.
class UnavailablePointerUDPRealtimeReceiver final : public PointerUDPRealtimeReceiver {
public:
    explicit UnavailablePointerUDPRealtimeReceiver(const InboundCommandContext& context)
        : PointerUDPRealtimeReceiver(context) {}

    static Made make(Inputs inputs);

    void start(StartCompletion completion) override;
    // Nothing is ever pending or open.
    void cancel() override {}
};

}  // namespace orvanta
