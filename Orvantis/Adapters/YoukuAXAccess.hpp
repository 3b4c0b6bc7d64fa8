#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Orvantis/Adapters/AXTry.hpp"
#include "Orvantis/Adapters/YoukuAXIssue.hpp"
#include "Orvantis/Adapters/YoukuControlResult.hpp"
#include "Platform/AccessibilityTree.hpp"

namespace orvanta {

using YoukuElement = platform::AccessibleObject;
using YoukuAttributes = platform::AccessibleRecord;

// Everything the player navigator may do to the video player's process: reads, presses and the
// Space key, each counted against the access object's deadline and call budget.
class YoukuAXAccess {
public:
    virtual ~YoukuAXAccess() = default;

    virtual const YoukuElement& application() const = 0;
    // Accessibility reachable and the target still the same run.
    virtual YoukuAXResult<void> validateTarget() = 0;
    // Asks the player to expose its page's tree.
    virtual YoukuAXResult<void> prepareAccessibility() = 0;
    virtual YoukuAXResult<YoukuAttributes> attributes(const YoukuElement& element) = 0;
    // The children; layoutUnavailable when there are more than `limit`.
    virtual YoukuAXResult<std::vector<YoukuElement>> elements(const YoukuElement& element, int limit) = 0;
    // None when the element has no such relative.
    virtual YoukuAXResult<std::optional<YoukuElement>> element(const YoukuElement& element,
                                                               platform::AccessibleRelative which) = 0;
    // The page a window shows when the tree names it itself; none when it must be searched.
    virtual YoukuAXResult<std::optional<std::vector<YoukuElement>>> shownDocuments(
        const YoukuElement& window) = 0;
    // A press-like first action shows as "AXPress".
    virtual YoukuAXResult<std::vector<std::string>> actionNames(const YoukuElement& element) = 0;
    virtual YoukuAXResult<YoukuControlResult> pressControl(const YoukuElement& element) = 0;
    // Space to the player's own active window; its effect is never acknowledged.
    virtual YoukuAXResult<YoukuControlResult> postTargetedSpace() = 0;
};

}  // namespace orvanta
