/*
 * Gives each bootstrap error a fixed English sentence.
 */
#include "Orvantis/Pairing/PairingBootstrapError.hpp"

namespace orvanta {

std::string_view describe(PairingBootstrapError error) {
    switch (error) {
        case PairingBootstrapError::invalidSession: return "The bootstrap pairing session is invalid";
        case PairingBootstrapError::invalidProvisionedCredential:
            return "The provisioned control credential is invalid";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "The bootstrap pairing session is invalid";
}

}  // namespace orvanta
