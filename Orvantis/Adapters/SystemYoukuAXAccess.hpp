#pragma once

#include "Orvantis/Adapters/AXCallBudget.hpp"
#include "Orvantis/Adapters/SystemDouyinAXAccess.hpp"
#include "Orvantis/Adapters/YoukuAXAccess.hpp"
#include "Orvantis/Adapters/YoukuAXTarget.hpp"

namespace orvanta {

// How long one request to the video player and each of its calls may take: the product's limits.
// Only a test against a real browser on a loaded machine gives more room.
struct YoukuAXTimeLimits {
    double requestBudget = 1.5;
    double callTimeout = 0.2;
};

// The video player's process reached through the accessibility tree, for one inspection or one
// control: at most `callLimit` calls, none started 1.5 s after the access was made, none waiting
// longer than 0.2 s. Used on the client's worker only.
class SystemYoukuAXAccess final : public YoukuAXAccess {
public:
    static constexpr int inspectionCalls = 192;
    static constexpr int toggleCalls = 192;
    static constexpr int navigationCalls = 320;
    static constexpr std::size_t maximumActions = 16;
    static constexpr int maximumWindows = 8;

    // `desktop` holds the same facilities the short-video player is reached through.
    SystemYoukuAXAccess(YoukuAXTarget target, int callLimit, bool logsControl, DouyinDesktop& desktop,
                        YoukuAXTimeLimits limits = {});

    const YoukuAXTarget& target() const { return target_; }
    int calls() const { return budget_.calls(); }

    const YoukuElement& application() const override { return application_; }
    YoukuAXResult<void> validateTarget() override;
    YoukuAXResult<void> prepareAccessibility() override;
    YoukuAXResult<YoukuAttributes> attributes(const YoukuElement& element) override;
    YoukuAXResult<std::vector<YoukuElement>> elements(const YoukuElement& element, int limit) override;
    YoukuAXResult<std::optional<YoukuElement>> element(const YoukuElement& element,
                                                       platform::AccessibleRelative which) override;
    YoukuAXResult<std::optional<std::vector<YoukuElement>>> shownDocuments(
        const YoukuElement& window) override;
    YoukuAXResult<std::vector<std::string>> actionNames(const YoukuElement& element) override;
    YoukuAXResult<YoukuControlResult> pressControl(const YoukuElement& element) override;
    YoukuAXResult<YoukuControlResult> postTargetedSpace() override;

private:
    YoukuAXResult<double> spendAXCall();
    // A browser may report none of its windows active (Chromium does until its focus changes
    // while accessibility is on). The display knows which window is active: when it is the
    // player's, the player's window of the same title stands for the focused one.
    YoukuAXResult<std::optional<YoukuElement>> activeWindowOnDisplay();

    YoukuAXTarget target_;
    YoukuElement application_;
    bool logsControl_;
    DouyinDesktop& desktop_;
    AXCallBudget budget_;
};

// What an accessibility call's error means for the player.
YoukuAXIssue youkuIssueForAXError(platform::AccessibilityError error);

}  // namespace orvanta
