/*
 * Checks a receiver's inputs: key material of exactly 32 bytes first, then a nonzero session
 * identifier; the first failure is the one reported.
 */
#include "Orvantis/Pointer/PointerUDPRealtimeReceiver.hpp"

namespace orvanta {

std::expected<void, PointerUDPRealtimeReceiver::CreationError> PointerUDPRealtimeReceiver::checkInputs(
    const Inputs& inputs) {
    if (inputs.keyMaterial.size() != keyMaterialSize)
        return std::unexpected(CreationError::invalidKeyMaterial);
    if (inputs.sessionID == 0) return std::unexpected(CreationError::invalidSessionID);
    return {};
}

}  // namespace orvanta
