#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "Orvantis/Adapters/AXTry.hpp"
#include "Orvantis/Adapters/DouyinAXIssue.hpp"
#include "Orvantis/Adapters/YoukuControlResult.hpp"
#include "Platform/AccessibilityTree.hpp"

namespace orvanta {

using DouyinElement = platform::AccessibleObject;
using DouyinAttributes = platform::AccessibleRecord;
template <class T>
using DouyinAXResult = std::expected<T, DouyinAXFailure>;

// Key codes of the keys the player answers to.
inline constexpr std::uint16_t douyinSpaceKey = 49;
inline constexpr std::uint16_t douyinDownArrowKey = 125;
inline constexpr std::uint16_t douyinUpArrowKey = 126;

// Everything the player navigator and the client may do to the player's process: reads, presses
// and keys, each one counted against the access object's deadline and call budget.
class DouyinAXAccess {
public:
    virtual ~DouyinAXAccess() = default;

    virtual const DouyinElement& application() const = 0;
    // Accessibility reachable and the target still the same process.
    virtual DouyinAXResult<void> ensureTrustedTarget() = 0;
    // Asks for the player's tree to be exposed, once per access object.
    virtual DouyinAXResult<void> enableManualAccessibility() = 0;
    virtual DouyinAXResult<DouyinAttributes> attributes(const DouyinElement& element) = 0;
    virtual DouyinAXResult<std::vector<DouyinElement>> children(const DouyinElement& element) = 0;
    virtual DouyinAXResult<std::optional<DouyinElement>> elementAttribute(
        const DouyinElement& element, platform::AccessibleRelative which) = 0;
    // The pages a window shows when the tree names them itself; none when they must be searched.
    virtual DouyinAXResult<std::optional<std::vector<DouyinElement>>> shownDocuments(
        const DouyinElement& window) = 0;
    // The page exists but its content is held back until the player is started to expose it.
    virtual DouyinAXResult<bool> withholdsContent(const DouyinElement& page) = 0;
    // A press-like first action shows as "AXPress".
    virtual DouyinAXResult<std::vector<std::string>> actionNames(const DouyinElement& element) = 0;
    // The player's window is the display's active one: its process owns the active window, and
    // that window's title names this window of the process and no other. A browser may show the
    // page in one window while another of its windows is in front. False when it cannot be told.
    virtual bool isTargetActive(const DouyinElement& window) = 0;
    virtual DouyinAXResult<YoukuControlResult> pressControl(const DouyinElement& element,
                                                            DouyinPlaybackControl control) = 0;
    // The key goes to the active window: only while `window` is it.
    virtual DouyinAXResult<YoukuControlResult> postForegroundKey(std::uint16_t keyCode,
                                                                 const DouyinElement& window) = 0;
};

}  // namespace orvanta

#define ORVANTA_DOUYIN_TRY(name, expression) ORVANTA_AX_TRY(name, expression)
#define ORVANTA_DOUYIN_CHECK(expression) ORVANTA_AX_CHECK(expression)
