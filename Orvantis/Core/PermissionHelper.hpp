#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Orvantis/Wire/CommandCatalogue.hpp"
#include "Platform/Permissions.hpp"

namespace orvanta {

// Decides, before a remote command runs, whether a permission it needs is missing. Confined to the
// main loop.
class PermissionHelper {
public:
    static constexpr std::string_view eventPostingDenied =
        "PERMISSION_DENIED: Event-posting permission required for this command";
    static constexpr std::string_view accessibilityDenied =
        "PERMISSION_DENIED: Accessibility permission required for this command";

    explicit PermissionHelper(const platform::Permissions& permissions) : permissions_(permissions) {}

    // The error the phone receives when the action needs a permission that is missing.
    std::optional<std::string> permissionError(CommandAction action) const;
    std::optional<std::string> permissionError(std::string_view action) const {
        return permissionError(commandActionFromText(action));
    }

private:
    const platform::Permissions& permissions_;
};

}  // namespace orvanta
