#pragma once

#include <functional>
#include <string_view>

#include "Orvantis/Adapters/AXCallBudget.hpp"
#include "Orvantis/Adapters/DouyinAXAccess.hpp"
#include "Orvantis/Adapters/DouyinMediaTarget.hpp"
#include "Orvantis/Adapters/WebPlayerFocus.hpp"
#include "Platform/DesktopApplications.hpp"
#include "Platform/KeyEvents.hpp"
#include "Platform/WindowSystem.hpp"

namespace orvanta {

// Each accessibility call waits at most this long for the player's answer.
inline constexpr double douyinCallTimeout = 0.12;

// The desktop facilities the player is reached through. Used from the adapter's worker only.
struct DouyinDesktop {
    platform::AccessibilityTree& tree;
    platform::DesktopApplications& applications;
    platform::WindowSystem& windows;
    platform::KeyEventPosting& keys;
    std::function<double()> uptime;
    std::function<double()> wallTime;
    // Only a test against a real browser on a loaded machine waits longer.
    double callTimeout = douyinCallTimeout;
};

// The player's process reached through the accessibility tree, for one stage attempt: no call
// starts at or after the deadline, at most 6000 calls are made, and each waits at most 0.12 s.
class SystemDouyinAXAccess final : public DouyinAXAccess {
public:
    static constexpr int callBudget = 6000;
    static constexpr int maximumChildren = 800;
    static constexpr std::size_t maximumActions = 16;

    SystemDouyinAXAccess(DouyinMediaTarget target, double deadline, DouyinDesktop& desktop);

    const DouyinMediaTarget& target() const { return target_; }
    int calls() const { return budget_.calls(); }
    bool prepared() const { return prepared_; }

    // The time-out of the next call, or timeout when the deadline or the budget is spent.
    DouyinAXResult<double> spendAXCall();

    const DouyinElement& application() const override { return application_; }
    DouyinAXResult<void> ensureTrustedTarget() override;
    DouyinAXResult<void> enableManualAccessibility() override;
    DouyinAXResult<DouyinAttributes> attributes(const DouyinElement& element) override;
    DouyinAXResult<std::vector<DouyinElement>> children(const DouyinElement& element) override;
    DouyinAXResult<std::optional<DouyinElement>> elementAttribute(
        const DouyinElement& element, platform::AccessibleRelative which) override;
    DouyinAXResult<std::optional<std::vector<DouyinElement>>> shownDocuments(
        const DouyinElement& window) override;
    DouyinAXResult<bool> withholdsContent(const DouyinElement& page) override;
    DouyinAXResult<std::vector<std::string>> actionNames(const DouyinElement& element) override;
    bool isTargetActive(const DouyinElement& window) override;
    DouyinAXResult<YoukuControlResult> pressControl(const DouyinElement& element,
                                                    DouyinPlaybackControl control) override;
    DouyinAXResult<YoukuControlResult> postForegroundKey(std::uint16_t keyCode,
                                                         const DouyinElement& window) override;

private:
    // The player's process owns the active window, whichever window that is.
    bool isTargetFrontmost();
    WebPlayerFocus focus() const { return {desktop_.windows, desktop_.tree}; }

    DouyinMediaTarget target_;
    DouyinElement application_;
    DouyinDesktop& desktop_;
    AXCallBudget budget_;
    bool prepared_ = false;
};

// The outcome of an accessibility call as the adapter's failure.
DouyinAXFailure mapDouyinAXError(platform::AccessibilityError error);

// The adapter's log lines, all under "media-control".
void logDouyinTrace(std::string_view message, const DouyinMediaTarget& target);

}  // namespace orvanta
