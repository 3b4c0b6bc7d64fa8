#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

namespace orvanta {

// What the preferences and permissions windows do when the user asks to grant Accessibility:
// prompt when the system can still prompt, otherwise take the user to the settings.
class AccessibilityPermissionRequest {
public:
    struct Facilities {
        std::function<bool()> isTrusted;
        // Asks the system to show its own trust prompt; does not wait for the user.
        std::function<void()> showTrustPrompt;
        // Returns whether the address was opened.
        std::function<bool(const std::string&)> openAddress;
    };

    // Tried in order: the Accessibility page, the privacy page, then the pane file, whose result
    // no longer matters.
    static constexpr std::array<std::string_view, 3> settingsAddresses{
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
        "x-apple.systempreferences:com.apple.preference.security?Privacy",
        "/System/Library/PreferencePanes/Security.prefPane"};

    explicit AccessibilityPermissionRequest(Facilities facilities) : facilities_(std::move(facilities)) {}

    void requestAccessibilityPermission() const;
    // True when trusted, right away or just after the prompt appeared.
    bool promptForAccessibility() const;
    void openAccessibilitySettings() const;

private:
    Facilities facilities_;
};

}  // namespace orvanta
