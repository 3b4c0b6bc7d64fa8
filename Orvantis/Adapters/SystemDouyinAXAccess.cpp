/*
 * Reaches one player process through the desktop's accessibility tree and turns each answer into a
 * value or a DouyinAXFailure. Calls into the tree that carry a time-out get it from spendAXCall,
 * so reads and presses draw on the one deadline and call count in budget_. The plain reads do not
 * check who the target is; pressControl and postForegroundKey, which act on the player, run
 * ensureTrustedTarget first. A press addresses an element directly, while a key goes to the active
 * window, so the key path must also find the player's window active.
 */
#include "Orvantis/Adapters/SystemDouyinAXAccess.hpp"

#include <algorithm>

#include "Base/Log.hpp"

namespace orvanta {
namespace {

using platform::AccessibilityError;

// Built at the first call and kept for the life of the process, so all log lines here share one
// logger.
const base::Logger& douyinAccessLogger() {
    static const base::Logger logger("org.velmark.orvanta", "media-control");
    return logger;
}

// A code outside these three gives nullopt, which postForegroundKey turns into a failure before
// anything is posted.
std::optional<platform::NamedKey> douyinNamedKey(std::uint16_t keyCode) {
    switch (keyCode) {
        case douyinSpaceKey: return platform::NamedKey::space;
        case douyinDownArrowKey: return platform::NamedKey::down;
        case douyinUpArrowKey: return platform::NamedKey::up;
        default: return std::nullopt;
    }
}

}  // namespace

// Codes without a case of their own end as readFailed, among them noValue, attributeUnsupported
// and actionUnsupported. A caller for whom one of those means "nothing there" must test for it
// before calling this, as children and actionNames do.
DouyinAXFailure mapDouyinAXError(AccessibilityError error) {
    switch (error) {
        case AccessibilityError::apiDisabled: return DouyinAXIssue::permission;
        case AccessibilityError::cannotComplete: return DouyinAXIssue::timeout;
        case AccessibilityError::invalidElement: return DouyinAXReadError::staleElement;
        default: return DouyinAXIssue::readFailed;
    }
}

void logDouyinTrace(std::string_view message, const DouyinMediaTarget& target) {
    douyinAccessLogger().notice("douyin pid={} {}", target.pid, base::pub(std::string(message)));
}

// The deadline is measured on the desktop.uptime clock, so it must not be a wallTime value. The
// desktop is kept by reference and has to outlive this object.
SystemDouyinAXAccess::SystemDouyinAXAccess(DouyinMediaTarget target, double deadline, DouyinDesktop& desktop)
    : target_(target),
      application_(DouyinElement::ofApplication(target.pid)),
      desktop_(desktop),
      budget_(deadline, callBudget, desktop.callTimeout, desktop.uptime) {}

// One spend pays for one tree call: a method that makes two calls spends twice, as children does
// for its count and its list.
DouyinAXResult<double> SystemDouyinAXAccess::spendAXCall() {
    const auto timeout = budget_.spend();
    if (!timeout) return std::unexpected(DouyinAXIssue::timeout);
    return *timeout;
}

// The permission is tested first, so a missing grant is reported as permission and not as a
// changed target. The time-out from the last step is not used; the spend makes the check itself
// cost one call and stops a caller whose deadline has passed before it acts.
DouyinAXResult<void> SystemDouyinAXAccess::ensureTrustedTarget() {
    if (!desktop_.tree.isTrusted()) return std::unexpected(DouyinAXIssue::permission);
    if (!target_.isCurrent(desktop_.applications)) return std::unexpected(DouyinAXIssue::targetChanged);
    ORVANTA_DOUYIN_CHECK(spendAXCall());
    return {};
}

// Both success and attributeUnsupported set prepared_, after which further calls return at once
// and cost nothing. Any other error leaves it false, so the next call tries again.
DouyinAXResult<void> SystemDouyinAXAccess::enableManualAccessibility() {
    if (prepared_) return {};
    ORVANTA_DOUYIN_TRY(timeout, spendAXCall());
    const auto error = desktop_.tree.enable(application_, timeout);
    if (error != AccessibilityError::success && error != AccessibilityError::attributeUnsupported) {
        return std::unexpected(mapDouyinAXError(error));
    }
    prepared_ = true;
    return {};
}

DouyinAXResult<DouyinAttributes> SystemDouyinAXAccess::attributes(const DouyinElement& element) {
    ORVANTA_DOUYIN_TRY(timeout, spendAXCall());
    auto record = desktop_.tree.attributes(element, timeout);
    if (!record) return std::unexpected(mapDouyinAXError(record.error()));
    return std::move(*record);
}

// The count is read before the list, so an element with too many children is turned away without
// fetching them: 800 are read, 801 give unsupported. An element with children costs two calls, an
// empty one costs one.
DouyinAXResult<std::vector<DouyinElement>> SystemDouyinAXAccess::children(const DouyinElement& element) {
    ORVANTA_DOUYIN_TRY(countTimeout, spendAXCall());
    const auto count = desktop_.tree.childCount(element, countTimeout);
    if (!count) {
        if (count.error() == AccessibilityError::noValue ||
            count.error() == AccessibilityError::attributeUnsupported) {
            return std::vector<DouyinElement>{};
        }
        return std::unexpected(mapDouyinAXError(count.error()));
    }
    // A page that claims more children than this is a feed too wide to walk within the budget.
    if (*count > maximumChildren || *count < 0) return std::unexpected(DouyinAXIssue::unsupported);
    if (*count == 0) return std::vector<DouyinElement>{};
    ORVANTA_DOUYIN_TRY(listTimeout, spendAXCall());
    auto list = desktop_.tree.children(element, *count, listTimeout);
    if (!list) return std::unexpected(mapDouyinAXError(list.error()));
    // The tree can change between the two calls. A count of 12 followed by a list of 11 is a
    // failed read, so no caller walks a list that does not fit its count.
    if (static_cast<int>(list->size()) != *count) return std::unexpected(DouyinAXIssue::readFailed);
    return std::move(*list);
}

// A missing relative is a success holding an empty optional, which keeps it apart from a failed
// read. Unlike in children, attributeUnsupported is not excused here and becomes readFailed.
DouyinAXResult<std::optional<DouyinElement>> SystemDouyinAXAccess::elementAttribute(
    const DouyinElement& element, platform::AccessibleRelative which) {
    ORVANTA_DOUYIN_TRY(timeout, spendAXCall());
    auto related = desktop_.tree.relative(element, which, timeout);
    if (!related) {
        if (related.error() == AccessibilityError::noValue) return std::optional<DouyinElement>{};
        return std::unexpected(mapDouyinAXError(related.error()));
    }
    if (related->path.empty()) return std::unexpected(DouyinAXIssue::readFailed);
    return std::optional<DouyinElement>(std::move(*related));
}

// An empty optional from the tree is passed on as a success and not turned into a failure, so
// callers must test both layers.
DouyinAXResult<std::optional<std::vector<DouyinElement>>> SystemDouyinAXAccess::shownDocuments(
    const DouyinElement& window) {
    ORVANTA_DOUYIN_TRY(timeout, spendAXCall());
    auto documents = desktop_.tree.shownDocuments(window, timeout);
    if (!documents) return std::unexpected(mapDouyinAXError(documents.error()));
    return std::move(*documents);
}

DouyinAXResult<bool> SystemDouyinAXAccess::withholdsContent(const DouyinElement& page) {
    ORVANTA_DOUYIN_TRY(timeout, spendAXCall());
    const auto withheld = desktop_.tree.withholdsContent(page, timeout);
    if (!withheld) return std::unexpected(mapDouyinAXError(withheld.error()));
    return *withheld;
}

DouyinAXResult<std::vector<std::string>> SystemDouyinAXAccess::actionNames(const DouyinElement& element) {
    ORVANTA_DOUYIN_TRY(timeout, spendAXCall());
    auto names = desktop_.tree.actionNames(element, timeout);
    if (!names) {
        if (names.error() == AccessibilityError::noValue ||
            names.error() == AccessibilityError::actionUnsupported) {
            return std::vector<std::string>{};
        }
        return std::unexpected(mapDouyinAXError(names.error()));
    }
    // Sixteen names pass and seventeen fail. The list is refused whole and not cut short, so a
    // caller never decides from part of it.
    if (names->size() > maximumActions) return std::unexpected(DouyinAXIssue::readFailed);
    return std::move(*names);
}

// The focus check gets the budget as a callback, so the tree calls it makes count against the same
// deadline and limit as the rest.
bool SystemDouyinAXAccess::isTargetFrontmost() {
    if (!target_.isCurrent(desktop_.applications)) return false;
    return focus().processHasFocus(target_.pid, [this] { return budget_.spend(); });
}

// Every failed read or spent budget on the way answers false, so doubt keeps postForegroundKey
// from posting. A false therefore does not prove that another window is active.
bool SystemDouyinAXAccess::isTargetActive(const DouyinElement& window) {
    if (!target_.isCurrent(desktop_.applications)) return false;
    if (!focus().listedByWindowManager(target_.pid)) {
        // Wayland windows of the browser's own: the player's frame says whether it has the focus.
        const auto record = attributes(window);
        return record && record->active.value_or(false);
    }
    if (!isTargetFrontmost()) return false;
    const auto active = desktop_.windows.focusedOrMainWindow(target_.pid);
    const auto description = active ? desktop_.windows.describe(*active) : std::nullopt;
    if (!description || !description->title) return false;
    // The display names its windows by title only: the player's window must be the one window of
    // the process with the active window's title.
    const auto windows = children(application_);
    if (!windows) return false;
    bool player = false;
    int titled = 0;
    // The walk goes on past the player's window because a later namesake must still be counted:
    // two windows with the same title make titled 2 and the answer false. An unreadable window
    // also gives false, since it could be such a namesake.
    for (const auto& candidate : *windows) {
        const auto record = attributes(candidate);
        if (!record) return false;
        if (record->role != "AXWindow" || record->title != description->title) continue;
        ++titled;
        player = player || candidate == window;
    }
    return player && titled == 1;
}

// An unexpected answer means that nothing was pressed. Once the press is made, its outcome comes
// back as a YoukuControlResult, even when the tree reports an error.
DouyinAXResult<YoukuControlResult> SystemDouyinAXAccess::pressControl(const DouyinElement& element,
                                                                      DouyinPlaybackControl control) {
    ORVANTA_DOUYIN_CHECK(ensureTrustedTarget());
    ORVANTA_DOUYIN_TRY(pidTimeout, spendAXCall());
    const auto owner = desktop_.tree.processOf(element, pidTimeout);
    if (!owner) return std::unexpected(mapDouyinAXError(owner.error()));
    // An element of another process is never pressed, whatever the page claims.
    if (*owner != target_.pid) return std::unexpected(DouyinAXIssue::targetChanged);
    // The press's time-out is taken before the focus is read, so a spent budget ends the attempt
    // here. The two focus readings go to the log only and do not decide whether to press.
    ORVANTA_DOUYIN_TRY(pressTimeout, spendAXCall());
    const bool frontmostBefore = isTargetFrontmost();
    // Read before the press, so the wait for the player's answer does not shift the sent time.
    const double sentAt = desktop_.wallTime();
    const auto error = desktop_.tree.press(element, pressTimeout);
    const bool frontmostAfter = isTargetFrontmost();
    douyinAccessLogger().notice(
        "douyin AXPress control={} pid={} frontmostBefore={} frontmostAfter={} result={}",
        base::pub(std::string(rawValue(control))), target_.pid, frontmostBefore, frontmostAfter,
        static_cast<int>(error));
    return YoukuControlResult::fromPress(error, sentAt, rawValue(DouyinAXIssue::readFailed));
}

DouyinAXResult<YoukuControlResult> SystemDouyinAXAccess::postForegroundKey(std::uint16_t keyCode,
                                                                           const DouyinElement& window) {
    ORVANTA_DOUYIN_CHECK(ensureTrustedTarget());
    if (!isTargetActive(window)) return std::unexpected(DouyinAXIssue::foregroundRequired);
    const auto key = douyinNamedKey(keyCode);
    // An unmapped key code and a desktop that does not accept posted keys give the same issue; so
    // does a failed press below. Unlike in pressControl, a returned value here means that the key
    // press was reported as done.
    if (!key || !desktop_.keys.canPostEvents()) return std::unexpected(DouyinAXIssue::permission);
    // Checked again right before posting: the key goes to whatever window is active.
    ORVANTA_DOUYIN_CHECK(ensureTrustedTarget());
    if (!isTargetActive(window)) return std::unexpected(DouyinAXIssue::foregroundRequired);
    const double sentAt = desktop_.wallTime();
    if (!desktop_.keys.press(*key)) return std::unexpected(DouyinAXIssue::permission);
    douyinAccessLogger().notice("douyin foreground-key pid={} key={}", target_.pid, keyCode);
    return YoukuControlResult::sent(sentAt);
}

}  // namespace orvanta
