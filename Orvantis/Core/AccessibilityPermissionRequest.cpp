#include "Orvantis/Core/AccessibilityPermissionRequest.hpp"

namespace orvanta {

void AccessibilityPermissionRequest::requestAccessibilityPermission() const {
    if (facilities_.isTrusted()) {
        openAccessibilitySettings();
        return;
    }
    if (!promptForAccessibility()) openAccessibilitySettings();
}

bool AccessibilityPermissionRequest::promptForAccessibility() const {
    if (facilities_.isTrusted()) return true;
    facilities_.showTrustPrompt();
    return facilities_.isTrusted();
}

void AccessibilityPermissionRequest::openAccessibilitySettings() const {
    for (std::size_t index = 0; index + 1 < settingsAddresses.size(); ++index) {
        if (facilities_.openAddress(std::string(settingsAddresses[index]))) return;
    }
    facilities_.openAddress(std::string(settingsAddresses.back()));
}

}  // namespace orvanta
