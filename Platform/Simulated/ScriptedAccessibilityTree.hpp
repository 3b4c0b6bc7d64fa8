#pragma once

#include <functional>
#include <map>
#include <set>

#include "Platform/AccessibilityTree.hpp"

namespace platform {

// An accessibility tree a test builds by hand: objects with their records, children, actions and
// owner, the applications' focus, and failures to answer with. Records every question asked.
class ScriptedAccessibilityTree final : public AccessibilityTree {
public:
    struct Node {
        AccessibleRecord record{};
        std::vector<std::string> children{};
        std::vector<std::string> actions{};
        std::int32_t owner = 0;
        // Set on a window: the pages it names itself.
        std::optional<std::vector<std::string>> shownDocuments{};
        bool withholdsContent = false;
        // Reported instead of the real number of children.
        std::optional<int> claimedChildCount{};
    };
    struct Application {
        std::optional<std::string> focusedWindow{};
        std::optional<std::string> mainWindow{};
        std::optional<std::string> focusedElement{};
    };

    bool trusted = true;
    AccessibilityError enableAnswer = AccessibilityError::success;
    std::map<std::string, Node> nodes;
    std::map<std::int32_t, Application> applications;
    // Failures by object path, answered (and used up) in order, one per question about it.
    std::map<std::string, std::vector<AccessibilityError>> failures;
    std::map<std::string, AccessibilityError> pressAnswers;
    // Called before every question, e.g. to change the tree between two calls.
    std::function<void(const std::string& path)> beforeQuestion;

    std::vector<ShownPage> pages;

    std::vector<std::string> pressed;
    std::vector<double> timeouts;
    int enables = 0;

    static AccessibleObject object(const std::string& path) { return {"scripted", path}; }

    bool isTrusted() override { return trusted; }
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
    std::vector<ShownPage> shownPages(double) override { return pages; }
    std::vector<std::int32_t> applicationProcesses(double) override {
        std::vector<std::int32_t> processes;
        for (const auto& [process, application] : applications) processes.push_back(process);
        return processes;
    }

private:
    // The scripted failure due now, else the node (invalidElement when there is none).
    AccessibilityResult<Node*> ask(const AccessibleObject& object, double timeout);
};

}  // namespace platform
