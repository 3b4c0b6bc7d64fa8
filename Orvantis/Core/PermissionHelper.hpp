#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Permissions.hpp"
#include "Platform/UrlOpener.hpp"

namespace orvanta {

// Decides, before a remote command runs, whether a permission it needs is missing, and opens the
// settings where the user grants it. Confined to the main loop.
class PermissionHelper {
public:
    static constexpr std::string_view eventPostingDenied =
        "PERMISSION_DENIED: Event-posting permission required for this command";
    static constexpr std::string_view accessibilityDenied =
        "PERMISSION_DENIED: Accessibility permission required for this command";

    PermissionHelper(const platform::Permissions& permissions, platform::UrlOpener& opener)
        : permissions_(permissions), opener_(opener) {}

    // The error the phone receives when the action needs a permission that is missing.
    std::optional<std::string> permissionError(std::string_view action) const;
    // Tries the settings addresses in order and falls back to the settings pane's file.
    void openAccessibilitySettings();

private:
    const platform::Permissions& permissions_;
    platform::UrlOpener& opener_;
};

}  // namespace orvanta
