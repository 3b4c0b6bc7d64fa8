#include "Orvantis/Core/PermissionHelper.hpp"

#include <algorithm>
#include <array>

namespace orvanta {
namespace {

constexpr std::array<std::string_view, 3> eventPostingActions{"volume_key", "media_key", "media_key_hold"};
constexpr std::array<std::string_view, 5> accessibilityActions{
    "lock", "brightness", "send_key", "media_focus_window", "media_focus_chrome_window"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& actions, std::string_view action) {
    return std::find(actions.begin(), actions.end(), action) != actions.end();
}

}  // namespace

std::optional<std::string> PermissionHelper::permissionError(std::string_view action) const {
    if (contains(eventPostingActions, action) && !permissions_.canPostEvents()) {
        return std::string(eventPostingDenied);
    }
    if (contains(accessibilityActions, action) && !permissions_.isAccessibilityTrusted()) {
        return std::string(accessibilityDenied);
    }
    return std::nullopt;
}

}  // namespace orvanta
