#include "Orvantis/Pointer/UnavailablePointerUDPRealtimeReceiver.hpp"

namespace orvanta {

PointerUDPRealtimeReceiver::Made UnavailablePointerUDPRealtimeReceiver::make(Inputs inputs) {
    if (auto usable = checkInputs(inputs); !usable) return std::unexpected(usable.error());
    return std::make_shared<UnavailablePointerUDPRealtimeReceiver>(inputs.context);
}

void UnavailablePointerUDPRealtimeReceiver::start(StartCompletion completion) {
    // Whether already started, cancelled or starting now, no listener comes of it.
    completion(std::unexpected(SecureControlError::pointerTransportUnavailable()));
}

}  // namespace orvanta
