#pragma once

#include "Orvantis/Adapters/AXCallBudget.hpp"
#include "Orvantis/Adapters/SystemDouyinAXAccess.hpp"
#include "Orvantis/Adapters/YoukuAXAccess.hpp"
#include "Orvantis/Adapters/YoukuAXTarget.hpp"

namespace orvanta {

// The video player's process reached through the accessibility tree, for one inspection or one
// control: at most `callLimit` calls, none started 1.5 s after the access was made, none waiting
// longer than 0.2 s. Used on the client's worker only.
class SystemYoukuAXAccess final : public YoukuAXAccess {
public:
    static constexpr double requestBudget = 1.5;
    static constexpr double callTimeout = 0.2;
    static constexpr int inspectionCalls = 192;
    static constexpr int toggleCalls = 192;
    static constexpr int navigationCalls = 320;
    static constexpr std::size_t maximumActions = 16;

    // `desktop` holds the same facilities the short-video player is reached through.
    SystemYoukuAXAccess(YoukuAXTarget target, int callLimit, bool logsControl, DouyinDesktop& desktop);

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

    YoukuAXTarget target_;
    YoukuElement application_;
    bool logsControl_;
    DouyinDesktop& desktop_;
    AXCallBudget budget_;
};

// What an accessibility call's error means for the player.
YoukuAXIssue youkuIssueForAXError(platform::AccessibilityError error);

}  // namespace orvanta
