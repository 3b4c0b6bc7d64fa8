#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/AccessibilityTree.hpp"
#include "Platform/Linux/SdBus.hpp"

namespace platform {

// Other applications' trees over the accessibility bus (AT-SPI2), spoken directly on a
// connection of this object's own: every question carries its own D-Bus time-out, nothing is
// cached between questions, and no library state is shared with other users of the bus. Calls
// are serialised; they block the calling thread.
class AtspiAccessibilityTree final : public AccessibilityTree {
public:
    struct Options {
        // The session bus that runs the accessibility bus launcher; empty: the user's.
        std::string sessionBus{};
        // The accessibility bus; none: $AT_SPI_BUS_ADDRESS, else the launcher's answer.
        std::optional<std::string> accessibilityBus{};
    };

    explicit AtspiAccessibilityTree(Options options);
    ~AtspiAccessibilityTree() override;

    bool isTrusted() override;
    AccessibilityError enable(const AccessibleObject& application, double timeout) override;
    AccessibilityResult<AccessibleRecord> attributes(const AccessibleObject& object, double timeout) override;
    AccessibilityResult<int> childCount(const AccessibleObject& object, double timeout) override;
    AccessibilityResult<std::vector<AccessibleObject>> children(const AccessibleObject& object, int count,
                                                                double timeout) override;
    AccessibilityResult<AccessibleObject> relative(const AccessibleObject& object,
                                                   AccessibleRelative relative, double timeout) override;
    AccessibilityResult<std::optional<std::vector<AccessibleObject>>> shownDocuments(
        const AccessibleObject& window, double timeout) override;
    AccessibilityResult<std::vector<std::string>> actionNames(const AccessibleObject& object,
                                                              double timeout) override;
    AccessibilityResult<std::int32_t> processOf(const AccessibleObject& object, double timeout) override;
    AccessibilityError press(const AccessibleObject& object, double timeout) override;
    AccessibilityResult<bool> withholdsContent(const AccessibleObject& document, double timeout) override;
    std::vector<ShownPage> shownPages(double timeout) override;
    std::vector<std::int32_t> applicationProcesses(double timeout) override;

private:
    struct Connection;

    Options options_;
    std::mutex lock_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace platform
