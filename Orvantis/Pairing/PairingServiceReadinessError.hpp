/*
 * Names the reasons for a failed start and maps each to the key of its localized message.
 */
#pragma once

#include <string_view>

namespace orvanta {

// Why the Secure Control service could not be made ready.
enum class PairingServiceReadinessError { localNetworkPermissionDenied, socketUnavailable, serviceStopped };

inline std::string_view localizationKey(PairingServiceReadinessError error) {
    switch (error) {
        case PairingServiceReadinessError::localNetworkPermissionDenied:
            return "pairing.error.localNetworkPermissionDenied";
        case PairingServiceReadinessError::socketUnavailable: return "pairing.error.socketUnavailable";
        case PairingServiceReadinessError::serviceStopped: return "pairing.error.serviceStopped";
    }
    // Reached only by a value outside the enumeration, since each enumerator returns from its own
    // case.
    return {};
}

}  // namespace orvanta
