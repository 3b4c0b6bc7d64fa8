/*
 * Looks up the one permission an action needs and returns the matching denial text if it is not
 * held.
 */
#include "Orvantis/Core/PermissionHelper.hpp"

namespace orvanta {

std::optional<std::string> PermissionHelper::permissionError(CommandAction action) const {
    switch (commandTraits(action).permission) {
        case CommandPermission::none: break;
        case CommandPermission::eventPosting:
            if (!permissions_.canPostEvents()) return std::string(eventPostingDenied);
            break;
        case CommandPermission::accessibility:
            if (!permissions_.isAccessibilityTrusted()) return std::string(accessibilityDenied);
            break;
    }
    // Reached both when no permission is needed and when the needed one is held.
    return std::nullopt;
}

}  // namespace orvanta
