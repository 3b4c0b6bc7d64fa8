/*
 * Carries out one request against the player's process by turning reads and controls into
 * accessibility calls. Each call into the player's elements is paid for from one budget, which
 * also supplies the time that call may wait, so a long series of reads stays bounded as a whole.
 * Errors of the tree leave here as player issues, while a value that is merely absent can stay an
 * empty answer. Window and process questions go to the desktop's other facilities and cost
 * nothing. The two controls recheck whom they reach before they act, since neither can be taken
 * back.
 */
#include "Orvantis/Adapters/SystemYoukuAXAccess.hpp"

#include <chrono>

#include "Base/Log.hpp"

namespace orvanta {
namespace {

using platform::AccessibilityError;
using platform::AccessibleRelative;

// Created on the first log call and shared by later ones.
const base::Logger& youkuAccessLogger() {
    static const base::Logger logger("org.velmark.orvanta", "media-control");
    return logger;
}

// Counts from a clock that never steps back, so it suits durations but not timestamps.
double youkuAccessMonotonic() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Absent or unsupported parts mean that the page is not laid out as expected, and an element that
// has gone means the target changed. Call this only for a failed call: success would fall into the
// default and read as a failure.
YoukuAXIssue youkuIssueForAXError(AccessibilityError error) {
    switch (error) {
        case AccessibilityError::noValue:
        case AccessibilityError::actionUnsupported:
        case AccessibilityError::attributeUnsupported: return YoukuAXIssue::layoutUnavailable;
        case AccessibilityError::apiDisabled: return YoukuAXIssue::permission;
        case AccessibilityError::cannotComplete: return YoukuAXIssue::timeout;
        case AccessibilityError::invalidElement: return YoukuAXIssue::targetChanged;
        default: return YoukuAXIssue::readFailed;
    }
}

// The deadline is fixed here, not at the first call: with the default limits, an access made at
// uptime 100.0 stops at 101.5. Make one access for each request, because time spent idle counts
// too.
SystemYoukuAXAccess::SystemYoukuAXAccess(YoukuAXTarget target, int callLimit, bool logsControl,
                                         DouyinDesktop& desktop, YoukuAXTimeLimits limits)
    : target_(target),
      application_(YoukuElement::ofApplication(target.pid)),
      logsControl_(logsControl),
      desktop_(desktop),
      budget_(desktop.uptime() + limits.requestBudget, callLimit, limits.callTimeout, desktop.uptime) {}

// Gives the seconds the next call may wait. A spent budget becomes the same issue as a call that
// could not complete, so callers handle both alike.
YoukuAXResult<double> SystemYoukuAXAccess::spendAXCall() {
    const auto timeout = budget_.spend();
    if (!timeout) return std::unexpected(YoukuAXIssue::timeout);
    return *timeout;
}

// Asks for the permission first, since nothing can be read without it, then whether the process is
// still the one the target was made from.
YoukuAXResult<void> SystemYoukuAXAccess::validateTarget() {
    if (!desktop_.tree.isTrusted()) return std::unexpected(YoukuAXIssue::permission);
    if (!target_.isCurrent(desktop_.applications)) return std::unexpected(YoukuAXIssue::targetChanged);
    // No tree call follows, but the check counts against the limit and fails with a timeout once
    // the budget is used up.
    ORVANTA_AX_CHECK(spendAXCall());
    return {};
}

YoukuAXResult<void> SystemYoukuAXAccess::prepareAccessibility() {
    ORVANTA_AX_TRY(timeout, spendAXCall());
    const auto error = desktop_.tree.enable(application_, timeout);
    // Logged before the error is judged, so that a refused enable leaves a trace as well.
    if (logsControl_) {
        youkuAccessLogger().notice("youku AX enable pid={} result={}", target_.pid, static_cast<int>(error));
    }
    // An application without this attribute is let through; the reads that follow show whether its
    // tree can be used.
    if (error != AccessibilityError::success && error != AccessibilityError::attributeUnsupported)
        return std::unexpected(youkuIssueForAXError(error));
    return {};
}

// Costs one call however many attributes the record holds.
YoukuAXResult<YoukuAttributes> SystemYoukuAXAccess::attributes(const YoukuElement& element) {
    ORVANTA_AX_TRY(timeout, spendAXCall());
    auto record = desktop_.tree.attributes(element, timeout);
    if (!record) return std::unexpected(youkuIssueForAXError(record.error()));
    return std::move(*record);
}

// Asks for the count first, so an oversized list is refused before it is fetched. With a limit of
// 8, nine children fail after one call, three take two calls, and none take one call and give an
// empty list.
YoukuAXResult<std::vector<YoukuElement>> SystemYoukuAXAccess::elements(const YoukuElement& element,
                                                                       int limit) {
    ORVANTA_AX_TRY(countTimeout, spendAXCall());
    const auto count = desktop_.tree.childCount(element, countTimeout);
    if (!count) return std::unexpected(youkuIssueForAXError(count.error()));
    // More children than expected is another page than the one this adapter knows; a cut list
    // would hide the element that makes the difference.
    if (*count < 0 || *count > limit) return std::unexpected(YoukuAXIssue::layoutUnavailable);
    if (*count == 0) return std::vector<YoukuElement>{};
    ORVANTA_AX_TRY(listTimeout, spendAXCall());
    auto list = desktop_.tree.children(element, *count, listTimeout);
    if (!list) return std::unexpected(youkuIssueForAXError(list.error()));
    // The children changed between the two calls, so the list can't be trusted to be whole.
    if (static_cast<int>(list->size()) != *count) return std::unexpected(YoukuAXIssue::targetChanged);
    return std::move(*list);
}

// Follows one relation of an element. A missing relative is an empty answer, not an error, and any
// other failure becomes an issue.
YoukuAXResult<std::optional<YoukuElement>> SystemYoukuAXAccess::element(const YoukuElement& element,
                                                                        platform::AccessibleRelative which) {
    ORVANTA_AX_TRY(timeout, spendAXCall());
    auto related = desktop_.tree.relative(element, which, timeout);
    if (!related) {
        if (related.error() != AccessibilityError::noValue)
            return std::unexpected(youkuIssueForAXError(related.error()));
        // Only the application's own focused window has a substitute; for other elements and
        // relations, no value simply means none.
        if (which == AccessibleRelative::focusedWindow && element == application_)
            return activeWindowOnDisplay();
        return std::optional<YoukuElement>{};
    }
    // An element without a path can't be addressed by later calls.
    if (related->path.empty()) return std::unexpected(YoukuAXIssue::readFailed);
    return std::optional<YoukuElement>(std::move(*related));
}

YoukuAXResult<std::optional<YoukuElement>> SystemYoukuAXAccess::activeWindowOnDisplay() {
    using Found = std::optional<YoukuElement>;
    // These questions go to the display, not the tree, so a player in the background is ruled out
    // without spending a call.
    const auto frontmost = desktop_.windows.frontmostProcess();
    if (!frontmost || *frontmost != target_.pid) return Found{};
    const auto active = desktop_.windows.focusedOrMainWindow(target_.pid);
    const auto description = active ? desktop_.windows.describe(*active) : std::nullopt;
    if (!description || !description->title) return Found{};
    // The player's window of that title; none when the title does not tell which one it is.
    ORVANTA_AX_TRY(windows, elements(application_, maximumWindows));
    Found found;
    // Each window costs one call for its attributes; with the count and the list before it, eight
    // windows take ten calls.
    for (const auto& window : windows) {
        ORVANTA_AX_TRY(record, attributes(window));
        if (record.role != "AXWindow" || record.title != description->title) continue;
        // A second window of the same title makes the choice ambiguous, so none is returned rather
        // than the first.
        if (found) return Found{};
        found = window;
    }
    return found;
}

// The inner optional passes through as the tree gave it, so callers must tell an absent answer
// from an empty list.
YoukuAXResult<std::optional<std::vector<YoukuElement>>> SystemYoukuAXAccess::shownDocuments(
    const YoukuElement& window) {
    ORVANTA_AX_TRY(timeout, spendAXCall());
    auto documents = desktop_.tree.shownDocuments(window, timeout);
    if (!documents) return std::unexpected(youkuIssueForAXError(documents.error()));
    return std::move(*documents);
}

YoukuAXResult<std::vector<std::string>> SystemYoukuAXAccess::actionNames(const YoukuElement& element) {
    ORVANTA_AX_TRY(timeout, spendAXCall());
    auto names = desktop_.tree.actionNames(element, timeout);
    if (!names) return std::unexpected(youkuIssueForAXError(names.error()));
    // Sixteen names still pass; the seventeenth makes the element unfit.
    if (names->size() > maximumActions) return std::unexpected(YoukuAXIssue::layoutUnavailable);
    return std::move(*names);
}

YoukuAXResult<YoukuControlResult> SystemYoukuAXAccess::pressControl(const YoukuElement& element) {
    ORVANTA_AX_TRY(pidTimeout, spendAXCall());
    const auto owner = desktop_.tree.processOf(element, pidTimeout);
    if (!owner) return std::unexpected(youkuIssueForAXError(owner.error()));
    // An element of another process is never pressed, whatever the page claims.
    if (*owner != target_.pid) return std::unexpected(YoukuAXIssue::targetChanged);
    ORVANTA_AX_TRY(pressTimeout, spendAXCall());
    // Wall time stamps the moment before sending; the steady clock measures the duration, so a
    // clock adjustment can't distort it.
    const double sentAt = desktop_.wallTime();
    const double started = youkuAccessMonotonic();
    const auto error = desktop_.tree.press(element, pressTimeout);
    const auto durationMs = static_cast<long>((youkuAccessMonotonic() - started) * 1000.0);
    youkuAccessLogger().notice("youku AXPress pid={} result={} durationMs={}", target_.pid,
                               static_cast<int>(error), durationMs);
    // A failed press is handed over as a result, not as an issue, because the request had already
    // gone out.
    return YoukuControlResult::fromPress(error, sentAt, rawValue(YoukuAXIssue::layoutUnavailable));
}

// Sends the key only after permission, process and focus have been confirmed. The key names no
// element, so these checks alone tie it to the player.
YoukuAXResult<YoukuControlResult> SystemYoukuAXAccess::postTargetedSpace() {
    ORVANTA_AX_CHECK(validateTarget());
    if (!desktop_.keys.canPostEvents()) return std::unexpected(YoukuAXIssue::permission);
    if (!target_.isCurrent(desktop_.applications)) return std::unexpected(YoukuAXIssue::targetChanged);
    // Synthetic keys reach whatever window is active: the player's must be, right now.
    const WebPlayerFocus focus{desktop_.windows, desktop_.tree};
    // The focus check draws on this request's budget through the callback; running out there also
    // ends without a key being sent.
    if (!focus.processHasFocus(target_.pid, [this] { return budget_.spend(); }))
        return std::unexpected(YoukuAXIssue::focusUnavailable);
    const double sentAt = desktop_.wallTime();
    const double started = youkuAccessMonotonic();
    if (!desktop_.keys.press(platform::NamedKey::space)) return std::unexpected(YoukuAXIssue::permission);
    const auto durationMs = static_cast<long>((youkuAccessMonotonic() - started) * 1000.0);
    youkuAccessLogger().notice("youku targeted Space pid={} durationMs={}", target_.pid, durationMs);
    // Sending the key brings no answer from the page, so even a successful send is reported as
    // uncertain.
    return YoukuControlResult::uncertain(sentAt);
}

}  // namespace orvanta
