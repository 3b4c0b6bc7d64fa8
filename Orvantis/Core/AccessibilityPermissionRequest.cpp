/*
 * Leads the user towards granting trust: a prompt comes first when trust is missing, then the
 * settings, then an explanation if they cannot be opened.
 */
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
    // Asked again after the prompt; a false here makes requestAccessibilityPermission open the
    // settings too.
    return facilities_.isTrusted();
}

void AccessibilityPermissionRequest::openAccessibilitySettings() const {
    if (!facilities_.openSettings()) facilities_.explain();
}

}  // namespace orvanta
