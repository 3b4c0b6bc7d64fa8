#pragma once

#include <optional>
#include <string>

#include "Platform/AccessibleText.hpp"

namespace platform {

// The desktop's accessibility service over AT-SPI2 (libatspi). Every call is a bounded D-Bus
// question to the owning application (the time-out given here), made on the caller's thread;
// AT-SPI counts characters in code points, and this type converts them to UTF-16 units.
// Without an accessibility bus there is no frontmost application, so nothing can be captured.
class AtspiAccessibleText final : public AccessibilityText {
public:
    // `busAddress`: the accessibility bus; none asks the user's session for it. The library
    // connects once per process, so only the first instance's address counts.
    explicit AtspiAccessibleText(std::optional<std::string> busAddress = std::nullopt,
                                 double timeoutSeconds = 0.25);
    ~AtspiAccessibleText() override;

    bool isAvailable() const { return available_; }

    bool isTrusted() override { return true; }
    // X11 has no system-wide secure entry switch; password fields are recognised by role.
    bool isSecureInputEnabled() override { return false; }
    std::optional<int> frontmostProcessID() override;
    int ownProcessID() override;
    std::shared_ptr<AccessibleElement> applicationElement(int processID) override;
    std::shared_ptr<AccessibleElement> systemWideElement() override;

private:
    bool available_ = false;
};

}  // namespace platform
