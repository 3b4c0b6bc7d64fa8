/*
 * Maps each consent state to a fixed word; the views point at string literals, so they stay valid
 * for the whole run.
 */
#include "Platform/RemoteDesktopDevices.hpp"

namespace platform {

std::string_view remoteInputConsentName(RemoteInputConsent consent) {
    switch (consent) {
        case RemoteInputConsent::unavailable: return "unavailable";
        case RemoteInputConsent::notAsked: return "notAsked";
        case RemoteInputConsent::asking: return "asking";
        case RemoteInputConsent::allowed: return "allowed";
        case RemoteInputConsent::refused: return "refused";
        case RemoteInputConsent::ended: return "ended";
    }
    // Reached only by a value outside the enumeration.
    return "unavailable";
}

}  // namespace platform
