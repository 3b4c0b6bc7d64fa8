/*
 * Turns the keep-awake manager's state into the values of a preferences page and passes the page's
 * switches on to the manager. KeepAwakeTabState::of takes a snapshot, and page works from that
 * snapshot and the texts alone, without asking the manager again. Idle and lid protection are
 * reported separately; for the lid it also chooses a status line, a mark, a retry button and,
 * where one helps, a command to run. The setters store nothing here, so a change shows only in a
 * page built from a later snapshot.
 */
#include "Orvantis/UI/KeepAwakeSettingsModel.hpp"

#include <tuple>

#include "Orvantis/Core/InstalledProgram.hpp"

namespace orvanta {

namespace {

using KeepAwakeTabControl = KeepAwakeControlState;
using sentrel::KeepAwakeFailure;

const char* lidStatusKey(const KeepAwakeTabState& state) {
    switch (state.lidState) {
        // page asks for this text only when lidProtectionInactive is set; a lid that is simply off
        // shows no status.
        case KeepAwakeTabControl::off: return "keepAwake.lidInactive";
        case KeepAwakeTabControl::enabling: return "keepAwake.enabling";
        case KeepAwakeTabControl::on: return "";
        case KeepAwakeTabControl::disabling: return "keepAwake.disabling";
        case KeepAwakeTabControl::approval: return "keepAwake.approval";
        case KeepAwakeTabControl::recovering: return "keepAwake.recovery";
        case KeepAwakeTabControl::failed: break;
    }
    // Only a failed lid gets this far. Two causes have a text of their own, and the others share
    // the general one.
    if (state.lidFailure == KeepAwakeFailure::busy) return "keepAwake.busy";
    if (state.lidFailure == KeepAwakeFailure::incompatible) return "keepAwake.incompatible";
    return "keepAwake.failure";
}

// logind's answers that come from polkit: it refused, or asked for a password nobody can type.
bool isPolkitRefusal(const std::string& reason) {
    // Searched for anywhere in the reason, so an error name followed by a message, as in
    // "org.freedesktop.DBus.Error.AccessDenied: Permission denied", counts too.
    for (const char* name : {"org.freedesktop.DBus.Error.AccessDenied", "InteractiveAuthorizationRequired",
                             "org.freedesktop.PolicyKit1"}) {
        if (reason.find(name) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

std::pair<std::string, std::string> KeepAwakeSettingsModel::daemonProblemHint(KeepAwakeDaemonProblem problem,
                                                                              const InterfaceTexts& texts) {
    using Problem = KeepAwakeDaemonProblem;
    // Gives the hint first and the command second, the order in which page unpacks the pair. The
    // same command goes into the hint's text, so the two cannot disagree. Problems that no command
    // is offered for leave the second part empty.
    const auto with = [&](const char* key, std::string_view command) {
        return std::pair{texts.format(key, {std::string(command)}), std::string(command)};
    };
    switch (problem) {
        case Problem::none: return {};
        case Problem::socketMissing: return with("keepAwake.daemon.socketMissing", restartCommand);
        case Problem::notListening: return with("keepAwake.daemon.notListening", resetCommand);
        case Problem::notPermitted: return {texts("keepAwake.daemon.notPermitted"), {}};
        case Problem::untrusted: return {texts("keepAwake.daemon.untrusted"), {}};
        case Problem::refusesClient: return {texts("keepAwake.daemon.refusesClient"), {}};
        case Problem::programReplaced: return {texts("keepAwake.daemon.programReplaced"), {}};
        case Problem::noAnswer:
        case Problem::lost: return {texts("keepAwake.daemon.noAnswer"), {}};
    }
    return {};
}

std::string KeepAwakeSettingsModel::idleFailureDetail(const std::string& reason,
                                                      const InterfaceTexts& texts) {
    if (reason.empty()) return {};
    const auto said = texts.format("keepAwake.idleFailure.reason", {reason});
    // Any other reason is shown as it is. After a polkit refusal the advice with its command comes
    // first and the reason follows on a second line, so it is not lost.
    if (!isPolkitRefusal(reason)) return said;
    return texts.format("keepAwake.idleFailure.polkit", {std::string(polkitCommand)}) + "\n" + said;
}

KeepAwakeTabState KeepAwakeTabState::of(const KeepAwakeSettingsControls& manager) {
    // Designated initializers must follow the order in which the struct declares its fields, so a
    // new field has to go in at the matching place.
    return KeepAwakeTabState{
        .isEnabled = manager.isEnabled(),
        .isBusy = manager.isBusy(),
        .state = manager.state(),
        .failureReason = manager.failureReason(),
        .lidState = manager.lidState(),
        .lidFailure = manager.lidFailure(),
        .lidProblem = manager.lidProblem(),
        .keepAwakeWithLidClosed = manager.keepAwakeWithLidClosed(),
        .preventScreenLock = manager.preventScreenLock(),
        .preventScreenSaver = manager.preventScreenSaver(),
        .automaticallyEnable = manager.automaticallyEnable(),
        .isDisplayProtectionSuspended = manager.isDisplayProtectionSuspended(),
        .displayProtectionFailure = manager.displayProtectionFailure(),
        .lidProtectionInactive = manager.isLidProtectionInactive(),
        .runsInstalled = runsInstalledProgram(),
    };
}

PreferencesKeepAwakePage KeepAwakeSettingsModel::page(const KeepAwakeTabState& state,
                                                      const InterfaceTexts& texts) {
    using Page = PreferencesKeepAwakePage;
    Page page;
    page.available = true;
    page.busy = state.isBusy;
    page.enabled = state.isEnabled;
    page.preventScreenLock = state.preventScreenLock;
    page.preventScreenSaver = state.preventScreenSaver;
    page.lidClosed = state.keepAwakeWithLidClosed;
    page.automaticallyEnable = state.automaticallyEnable;
    // Recovering counts as a failure here too. With an empty failureReason the failure still
    // shows, only without a detail.
    page.showsIdleFailure =
        state.state == KeepAwakeTabControl::failed || state.state == KeepAwakeTabControl::recovering;
    if (page.showsIdleFailure) page.idleFailureDetail = idleFailureDetail(state.failureReason, texts);
    page.showsSuspended = state.isDisplayProtectionSuspended;
    page.showsScreenFailure = state.displayProtectionFailure.has_value();

    const auto lid = state.lidState;
    // A lid that is off or on needs a status only when its protection is inactive; a change under
    // way, a wait for approval, a recovery or a failure always shows one.
    const bool settled = lid == KeepAwakeTabControl::off || lid == KeepAwakeTabControl::on;
    page.showsLidStatus = settled ? state.lidProtectionInactive : true;
    // An active lid keeps its subtitle even beside a status. The hint is left for the quiet case:
    // off, with nothing to report.
    page.lidSubtitle = lid == KeepAwakeTabControl::on ? Page::LidSubtitle::active
                       : page.showsLidStatus          ? Page::LidSubtitle::none
                                                      : Page::LidSubtitle::hint;
    // The mark, status, retry and daemon fields then keep the page's defaults.
    if (!page.showsLidStatus) return page;

    // A lid that is off or on but inactive also ends up with the warning mark.
    page.lidMark = lid == KeepAwakeTabControl::enabling || lid == KeepAwakeTabControl::disabling
                       ? Page::LidMark::spinner
                   : lid == KeepAwakeTabControl::approval ? Page::LidMark::approval
                                                          : Page::LidMark::warning;
    page.lidStatus = texts(lidStatusKey(state));
    // While enabling or disabling, a retry is offered only if the protection is inactive.
    page.lidShowsRetry = lid == KeepAwakeTabControl::approval || lid == KeepAwakeTabControl::failed ||
                         lid == KeepAwakeTabControl::recovering || state.lidProtectionInactive;
    // The desktop's Login Items settings have no counterpart here: the page names what an
    // administrator runs instead, for the daemon that waits to be enabled, that cannot be
    // reached, or that is not there at all.
    const bool unreachable =
        lid == KeepAwakeTabControl::recovering ||
        (lid == KeepAwakeTabControl::failed && state.lidFailure == KeepAwakeFailure::unavailable);
    // The first match wins, so the order matters. A failed, unavailable lid with socketMissing
    // gets restartCommand from the installed program, but installCommand from a copy run
    // elsewhere, whatever the client measured. A lid that failed as busy is not unreachable and
    // gets no command.
    if (lid == KeepAwakeTabControl::approval) {
        page.daemonCommand = std::string(enableCommand);
        page.daemonHint = texts.format("keepAwake.daemon.enableHint", {page.daemonCommand});
    } else if (unreachable && !state.runsInstalled) {
        // A copy run from elsewhere is never served, so the advice installs the release build.
        page.daemonCommand = std::string(installCommand);
        page.daemonHint = texts.format("keepAwake.daemon.installHint", {page.daemonCommand});
    } else if (unreachable && state.lidProblem != KeepAwakeDaemonProblem::none) {
        // What the client measured on its way to the daemon says what is wrong and what helps.
        std::tie(page.daemonHint, page.daemonCommand) = daemonProblemHint(state.lidProblem, texts);
    } else if (unreachable && lid == KeepAwakeTabControl::failed) {
        // Not registered, or its unit not found: the installed program's daemon needs enabling.
        page.daemonCommand = std::string(startCommand);
        // The same hint text as for approval, filled with startCommand. A recovering lid with no
        // measured problem does not come here and gets no hint.
        page.daemonHint = texts.format("keepAwake.daemon.enableHint", {page.daemonCommand});
    }
    return page;
}

void KeepAwakeSettingsModel::setEnabled(KeepAwakeSettingsControls& manager, bool value) {
    // The manager ignores it while terminating or resetting.
    manager.setEnabled(value);
}

void KeepAwakeSettingsModel::setPreventScreenLock(KeepAwakeSettingsControls& manager, bool value) {
    // Stored and re-evaluated even when unchanged; nothing at all while terminating or resetting.
    manager.setPreventScreenLock(value);
}

void KeepAwakeSettingsModel::setPreventScreenSaver(KeepAwakeSettingsControls& manager, bool value) {
    manager.setPreventScreenSaver(value);
}

void KeepAwakeSettingsModel::setKeepAwakeWithLidClosed(KeepAwakeSettingsControls& manager, bool value) {
    // For this switch the check is made here: while the manager terminates or resets the user's
    // settings, the change is dropped before it reaches the manager.
    if (manager.terminating() || manager.isResettingUserSettings()) return;
    manager.setKeepAwakeWithLidClosed(value);
}

void KeepAwakeSettingsModel::setAutomaticallyEnable(KeepAwakeSettingsControls& manager, bool value) {
    manager.setAutomaticallyEnable(value);
}

void KeepAwakeSettingsModel::retry(KeepAwakeSettingsControls& manager) {
    // Changes no switch; it only asks the manager to refresh.
    manager.refresh();
}

}  // namespace orvanta
