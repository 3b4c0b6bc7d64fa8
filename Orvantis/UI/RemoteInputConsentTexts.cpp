/*
 * Picks the text for a consent state: allowed has a key of its own, unavailable prefers naming a
 * package over naming the desktop, and the rest build their key from the state's name.
 */
#include "Orvantis/UI/RemoteInputConsentTexts.hpp"

namespace orvanta {

std::string remoteInputConsentDetail(const InterfaceTexts& texts, platform::RemoteInputConsent consent,
                                     const platform::PortalBackendHint& backend) {
    using platform::RemoteInputConsent;
    if (consent == RemoteInputConsent::allowed) return texts("prefs.permissions.granted");
    if (consent == RemoteInputConsent::unavailable) {
        if (!backend.package.empty())
            return texts.format("prefs.permissions.remoteInput.unavailable.install", {backend.package});
        if (!backend.desktop.empty())
            return texts.format("prefs.permissions.remoteInput.unavailable.desktop", {backend.desktop});
    }
    // Unavailable also ends here when both hints are empty.
    return texts("prefs.permissions.remoteInput." + std::string(platform::remoteInputConsentName(consent)));
}

}  // namespace orvanta
