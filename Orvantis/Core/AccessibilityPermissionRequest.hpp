#pragma once

#include <functional>

namespace orvanta {

// What the preferences and permissions windows do when the user asks to grant Accessibility:
// prompt when the system can still prompt, otherwise take the user to the settings.
class AccessibilityPermissionRequest {
public:
    struct Facilities {
        std::function<bool()> isTrusted;
        // Asks the system to show its own trust prompt; does not wait for the user.
        std::function<void()> showTrustPrompt;
        // Opens the desktop's accessibility settings; returns whether they were opened.
        std::function<bool()> openSettings;
        // Tells the user what to switch on where no settings could be opened.
        std::function<void()> explain;
    };

    explicit AccessibilityPermissionRequest(Facilities facilities) : facilities_(std::move(facilities)) {}

    void requestAccessibilityPermission() const;
    // True when trusted, right away or just after the prompt appeared.
    bool promptForAccessibility() const;
    // Opens the settings, or explains what to switch on where none could be opened.
    void openAccessibilitySettings() const;

private:
    Facilities facilities_;
};

}  // namespace orvanta
