/*
 * Turns the kind of an error into a fixed English text; an authentication failure with code "X"
 * reads "Secure Control authentication failed: X".
 */
#include "Orvantis/Core/SecureControlError.hpp"

namespace orvanta {

std::string SecureControlError::errorDescription() const {
    switch (kind_) {
        case Kind::authenticationFailed: return "Secure Control authentication failed: " + code_;
        case Kind::connectionTimedOut: return "Secure Control connection timed out";
        case Kind::disconnected: return "Secure Control connection was lost";
        case Kind::protocolViolation: return "Secure Control protocol violation";
        case Kind::messageTooLarge: return "Secure Control message is too large";
        case Kind::pointerTransportUnavailable: return "Secure pointer transport is unavailable";
    }
    // The switch has no default, so a kind without a case would end here with an empty text.
    return {};
}

}  // namespace orvanta
