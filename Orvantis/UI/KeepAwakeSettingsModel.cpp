#include "Orvantis/UI/KeepAwakeSettingsModel.hpp"

#include "Orvantis/Core/InstalledProgram.hpp"

namespace orvanta {

namespace {

using KeepAwakeTabControl = KeepAwakeControlState;
using sentrel::KeepAwakeFailure;

const char* lidStatusKey(const KeepAwakeTabState& state) {
    switch (state.lidState) {
        case KeepAwakeTabControl::off: return "keepAwake.lidInactive";
        case KeepAwakeTabControl::enabling: return "keepAwake.enabling";
        case KeepAwakeTabControl::on: return "";
        case KeepAwakeTabControl::disabling: return "keepAwake.disabling";
        case KeepAwakeTabControl::approval: return "keepAwake.approval";
        case KeepAwakeTabControl::recovering: return "keepAwake.recovery";
        case KeepAwakeTabControl::failed: break;
    }
    if (state.lidFailure == KeepAwakeFailure::busy) return "keepAwake.busy";
    if (state.lidFailure == KeepAwakeFailure::incompatible) return "keepAwake.incompatible";
    return "keepAwake.failure";
}

}  // namespace

KeepAwakeTabState KeepAwakeTabState::of(const KeepAwakeSettingsControls& manager) {
    return KeepAwakeTabState{
        .isEnabled = manager.isEnabled(),
        .isBusy = manager.isBusy(),
        .state = manager.state(),
        .lidState = manager.lidState(),
        .lidFailure = manager.lidFailure(),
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
    page.showsIdleFailure =
        state.state == KeepAwakeTabControl::failed || state.state == KeepAwakeTabControl::recovering;
    page.showsSuspended = state.isDisplayProtectionSuspended;
    page.showsScreenFailure = state.displayProtectionFailure.has_value();

    const auto lid = state.lidState;
    const bool settled = lid == KeepAwakeTabControl::off || lid == KeepAwakeTabControl::on;
    page.showsLidStatus = settled ? state.lidProtectionInactive : true;
    page.lidSubtitle = lid == KeepAwakeTabControl::on ? Page::LidSubtitle::active
                       : page.showsLidStatus          ? Page::LidSubtitle::none
                                                      : Page::LidSubtitle::hint;
    if (!page.showsLidStatus) return page;

    page.lidMark = lid == KeepAwakeTabControl::enabling || lid == KeepAwakeTabControl::disabling
                       ? Page::LidMark::spinner
                   : lid == KeepAwakeTabControl::approval ? Page::LidMark::approval
                                                          : Page::LidMark::warning;
    page.lidStatus = texts(lidStatusKey(state));
    page.lidShowsRetry = lid == KeepAwakeTabControl::approval || lid == KeepAwakeTabControl::failed ||
                         lid == KeepAwakeTabControl::recovering || state.lidProtectionInactive;
    // The desktop's Login Items settings have no counterpart here: the page names what an
    // administrator runs instead, for the daemon that waits to be enabled, that cannot be
    // reached, or that is not there at all.
    if (lid == KeepAwakeTabControl::approval) {
        page.daemonCommand = std::string(enableCommand);
        page.daemonHint = texts.format("keepAwake.daemon.enableHint", {page.daemonCommand});
    } else if (lid == KeepAwakeTabControl::recovering ||
               (lid == KeepAwakeTabControl::failed && state.lidFailure == KeepAwakeFailure::unavailable)) {
        // The installed program's daemon came with it and needs starting; a copy run from
        // elsewhere is never served, so the advice installs the release build.
        page.daemonCommand = std::string(state.runsInstalled ? startCommand : installCommand);
        page.daemonHint =
            texts.format(state.runsInstalled ? "keepAwake.daemon.enableHint" : "keepAwake.daemon.installHint",
                         {page.daemonCommand});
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
    if (manager.terminating() || manager.isResettingUserSettings()) return;
    manager.setKeepAwakeWithLidClosed(value);
}

void KeepAwakeSettingsModel::setAutomaticallyEnable(KeepAwakeSettingsControls& manager, bool value) {
    manager.setAutomaticallyEnable(value);
}

void KeepAwakeSettingsModel::retry(KeepAwakeSettingsControls& manager) {
    manager.refresh();
}

}  // namespace orvanta
