/*
 * Turns the state of the connection, keep-awake, Bluetooth and the TV remote into a menu snapshot,
 * and turns picked rows back into calls on those services. The subscriptions made in
 * bindServices() store or simply announce a change and then call redraw(), which builds a whole
 * new snapshot and passes it to the shell only if it differs from the last one. Picks come in
 * through perform(), which acts and then redraws, except for the empty action and quitting.
 * Callbacks hold a weak reference to lifetime_ and test it before they touch the controller; since
 * the test does not keep the controller alive, they have to run on the same loop that destroys it.
 */
#include "Orvantis/UI/StatusBarController.hpp"

#include "Fennory/SupportLinks.hpp"
#include "Orvantis/UI/KeepAwakeSettingsModel.hpp"
#include "Orvantis/UI/PreferencesTab.hpp"
#include "Orvantis/UI/RemoteInputConsentTexts.hpp"

namespace orvanta {

namespace {

using Row = StatusMenuRow;
using Action = StatusMenuAction;
using Check = StatusMenuCheck;

Row separator() {
    return Row{.kind = Row::Kind::separator};
}

// A row made here carries no tick of its own; rows that show one get their `check` set afterwards
// by the caller.
Row menuItem(std::string title, Action action, bool enabled = true) {
    return Row{.title = std::move(title), .action = action, .enabled = enabled};
}

Check checked(bool on) {
    return on ? Check::on : Check::off;
}

}  // namespace

// The order of the body matters. The connection title has to be set before the first snapshot
// reads it, and drawn_ has to hold that snapshot before the services are bound, because each
// redraw() they cause is compared with it.
StatusBarController::StatusBarController(Collaborators collaborators)
    : loop_(collaborators.loop),
      app_(collaborators.app),
      shell_(collaborators.shell),
      localization_(collaborators.localization),
      texts_(collaborators.localization),
      keepAwake_(collaborators.keepAwake),
      bluetooth_(collaborators.bluetooth),
      appleTV_(collaborators.appleTV),
      openPreferences_(std::move(collaborators.openPreferences)),
      showPairingWindow_(std::move(collaborators.showPairingWindow)),
      checkForUpdates_(std::move(collaborators.checkForUpdates)),
      quit_(std::move(collaborators.quit)),
      openURL_(std::move(collaborators.openURL)),
      quillonDownloadURL_(std::move(collaborators.quillonDownloadURL)),
      portalBackend_(std::move(collaborators.portalBackend)) {
    connectionTitle_ = texts_("menu.connection.disconnected");
    drawn_ = snapshot();
    // A callback that outlives the controller finds this token expired and does nothing. lifetime_
    // is the last member declared, so it is destroyed first, and the token has already expired
    // while the subscriptions and the other members are being torn down.
    const std::weak_ptr<Lifetime> weak = lifetime_;
    shell_.showStatusMenu(*drawn_, ApplicationShell::StatusMenuIntents{
                                       .chosen =
                                           [weak, this](StatusMenuAction action) {
                                               if (!weak.expired()) perform(action);
                                           },
                                       .willOpen =
                                           [weak, this] {
                                               if (!weak.expired()) menuWillOpen();
                                           },
                                   });
    bindServices();
}

// Ties every source of menu state to redraw(). The subscriptions are kept in cancellables_ for as
// long as the controller lives, and a service that is absent is skipped, since its rows have a
// fixed look without it.
void StatusBarController::bindServices() {
    const auto executor = loop_.executor();
    const std::weak_ptr<Lifetime> weak = lifetime_;
    cancellables_.push_back(app_.connectionState.subscribe(executor, [weak, this](ConnectionState state) {
        if (weak.expired()) return;
        connectionState_ = state;
        // The delivered state is passed on so that the row follows this very notice; the empty
        // name means that the hub's current one is looked up.
        updateConnectionItem(state, std::nullopt);
        redraw();
    }));
    cancellables_.push_back(
        app_.currentDeviceName.subscribe(executor, [weak, this](const std::optional<std::string>& name) {
            if (weak.expired()) return;
            deviceName_ = name;
            // Completes a row that was waiting for its name. If the state became connected while
            // no name was known, the row still reads as connecting; when the name arrives, this
            // call finds the state connected and puts the name in the title.
            updateConnectionItem(std::nullopt, name);
            redraw();
        }));
    cancellables_.push_back(app_.isPaired.subscribe(executor, [weak, this](bool paired) {
        if (weak.expired()) return;
        isPaired_ = paired;
        redraw();
    }));
    cancellables_.push_back(app_.remoteInputConsent.subscribe(
        executor, [weak, this](const std::optional<platform::RemoteInputConsent>& consent) {
            if (weak.expired()) return;
            remoteInputConsent_ = consent;
            redraw();
        }));
    if (auto* configuration = app_.configurationManager()) {
        // The TV-remote and Bluetooth rows follow the stored settings.
        cancellables_.push_back(configuration->configuration.subscribe(executor, [weak, this](const auto&) {
            if (!weak.expired()) redraw();
        }));
    }
    if (bluetooth_ != nullptr) {
        for (auto& subscription : bluetooth_->observeStatus(executor, [weak, this] {
                 if (!weak.expired()) redraw();
             }))
            cancellables_.push_back(std::move(subscription));
    }
    if (appleTV_ != nullptr) {
        // The TV-remote rows follow the service: its switch, its status and whether a pairing
        // can begin.
        for (auto& subscription : appleTV_->observeMenuState(executor, [weak, this] {
                 if (!weak.expired()) redraw();
             }))
            cancellables_.push_back(std::move(subscription));
    }
    if (keepAwake_ != nullptr) {
        // The manager tells before it changes: the rows are drawn on the next turn, from the
        // values it then has, also while the menu is open.
        cancellables_.push_back(keepAwake_->observeChanges([weak, this] {
            // The token is tested again inside the posted task, because the controller can be
            // destroyed between the notice and the next turn of the loop.
            loop_.post([weak, this] {
                if (!weak.expired()) redraw();
            });
        }));
    }
    if (localization_ != nullptr) {
        // The first delivery is the language the menu was just built in.
        cancellables_.push_back(localization_->subscribe(executor, [weak, this](AppLanguage) {
            if (weak.expired()) return;
            // bound_ lets exactly one delivery pass without a rebuild. Later ones rebuild even if
            // the language is the same, and redraw() then drops a snapshot that came out equal.
            if (!bound_) {
                bound_ = true;
                return;
            }
            rebuildForLanguage();
        }));
    }
}

// The connection title is text stored between snapshots, so a language change has to replace it
// here. The other titles are looked up again each time a snapshot is built and need nothing more
// than the redraw.
void StatusBarController::rebuildForLanguage() {
    // A new menu starts with the disconnected row and then takes the current state.
    connectionTitle_ = texts_("menu.connection.disconnected");
    connectionEnabled_ = false;
    // With both arguments empty the state and the name come from the hub. If it is connected but
    // has no name yet, the row stays at the disconnected text set above, now in the new language.
    updateConnectionItem(std::nullopt, std::nullopt);
    redraw();
}

// An empty argument means "ask the hub". The name is optional twice over for that reason: an empty
// outer value asks for a lookup, while an outer value holding an empty name says that the phone is
// known to have no name now, and no lookup takes its place. Passing a plain std::nullopt gives the
// first, passing an optional string gives the second.
void StatusBarController::updateConnectionItem(std::optional<ConnectionState> state,
                                               std::optional<std::optional<std::string>> name) {
    const auto current = state.value_or(app_.connectionState.get());
    const auto deviceName = name.value_or(app_.currentDeviceName.get());
    switch (current) {
        case ConnectionState::disconnected:
            connectionTitle_ = texts_("menu.connection.disconnected");
            connectionEnabled_ = false;
            break;
        case ConnectionState::connecting:
            connectionTitle_ = texts_("menu.connection.connecting");
            connectionEnabled_ = false;
            break;
        case ConnectionState::connected:
            // Until the phone's name arrives the row keeps what it showed.
            if (!deviceName) break;
            connectionTitle_ = texts_.format("menu.connection.connectedWithDevice", {*deviceName});
            connectionEnabled_ = true;
            break;
    }
}

// Callers may redraw as often as they like, since an equal snapshot stops here. drawn_ is updated
// before the shell is called, so a redraw that starts from within that call already compares with
// the new menu.
void StatusBarController::redraw() {
    auto next = snapshot();
    if (drawn_ == next) return;
    drawn_ = next;
    shell_.updateStatusMenu(std::move(next));
}

void StatusBarController::menuWillOpen() {
    // What the rows show is read afresh as the menu opens, whatever a notice may have missed.
    redraw();
}

// The first match wins, so the order is the priority. A refusal with a reason comes before a lid
// approval that is pending at the same time, and the unconfirmed lid comes before the general
// notice. An empty key means that there is nothing to report and the status row stays hidden.
std::string StatusBarController::keepAwakeStatusKey() const {
    if (!keepAwake_) return {};
    if (keepAwake_->failure() && !keepAwake_->failureReason().empty()) return "menu.keepAwake.idleRefused";
    if (keepAwake_->lidState() == KeepAwakeControlState::approval) return "menu.keepAwake.approval";
    if (keepAwake_->isLidProtectionUnconfirmed()) return "menu.keepAwake.lidUnconfirmed";
    // A keep-awake failure gets this far only when it has no reason to show; one with a reason has
    // returned above.
    if (keepAwake_->failure() || keepAwake_->lidFailure() || keepAwake_->displayProtectionFailure())
        return "menu.keepAwake.attention";
    return {};
}

// Builds the same nine rows in the same order in every state. The status row is hidden rather than
// left out, and without a keep-awake service the toggles stay in the menu with their ticks off.
std::vector<StatusMenuRow> StatusBarController::keepAwakeRows() const {
    auto enable = menuItem(texts_("menu.keepAwake.enable"), Action::toggleKeepAwake);
    auto status = menuItem({}, Action::showKeepAwakeSettings);
    status.hidden = true;
    auto screenLock =
        menuItem(texts_("keepAwake.preventScreenLock"), Action::toggleKeepAwakePreventScreenLock);
    screenLock.toolTip = texts_("keepAwake.screenOptionsHint");
    auto screenSaver =
        menuItem(texts_("keepAwake.preventScreenSaver"), Action::toggleKeepAwakePreventScreenSaver);
    screenSaver.toolTip = texts_("keepAwake.screenOptionsHint");
    auto lid = menuItem(texts_("keepAwake.lidClosed"), Action::toggleKeepAwakeWithLidClosed);
    lid.toolTip = texts_("keepAwake.lidHint");
    auto automatic = menuItem(texts_("keepAwake.autoEnable"), Action::toggleKeepAwakeAutomatically);
    // Gives each toggle a definite tick state before the service is asked, so the rows are
    // complete even when there is no service to fill them in.
    for (auto* row : {&enable, &screenLock, &screenSaver, &lid, &automatic}) row->check = Check::off;
    if (keepAwake_) {
        const bool on = keepAwake_->isEnabled();
        const bool busy = keepAwake_->isBusy();
        enable.check = checked(on);
        enable.enabled = !busy;
        // An unconfirmed protection hides the stored choice: the row is mixed whether the option
        // is on or off.
        lid.check = keepAwake_->isLidProtectionUnconfirmed() ? Check::mixed
                                                             : checked(keepAwake_->keepAwakeWithLidClosed());
        // A menu has no third state: the mixed row shows checked, and its tooltip says why.
        if (lid.check == Check::mixed) lid.toolTip += "\n" + texts_("menu.keepAwake.lidUnconfirmed");
        screenLock.check = checked(keepAwake_->preventScreenLock());
        screenSaver.check = checked(keepAwake_->preventScreenSaver());
        automatic.check = checked(keepAwake_->automaticallyEnable());
        // Keep this in step with keepAwakeOptionsAvailable(), which applies the same rule to
        // picks. With keep-awake on and busy all three are disabled; with it off and idle they are
        // disabled too, while the automatic row below stays usable.
        for (auto* row : {&lid, &screenLock, &screenSaver}) row->enabled = on && !busy;
        // Starting automatically is a choice for the next start: it can be made while keep-awake is
        // off, as on the keep-awake page.
        automatic.enabled = !busy;
        // The row appears only when there is a key. The refused case explains itself with the
        // failure's reason; the other three keys share the hint that belongs to the lid problem.
        if (const auto key = keepAwakeStatusKey(); !key.empty()) {
            status.title = texts_(key);
            status.hidden = false;
            // What the system said, or what kept the daemon away, and what helps.
            status.toolTip =
                key == "menu.keepAwake.idleRefused"
                    ? KeepAwakeSettingsModel::idleFailureDetail(keepAwake_->failureReason(), texts_)
                    : KeepAwakeSettingsModel::daemonProblemHint(keepAwake_->lidProblem(), texts_).first;
        }
    }
    return {enable,
            status,
            separator(),
            screenLock,
            screenSaver,
            lid,
            automatic,
            separator(),
            menuItem(texts_("menu.keepAwake.openSettings"), Action::showKeepAwakeSettings)};
}

// Returns four rows whatever the state and hides or shows them as one, the leading separator
// included. Hidden rows keep empty device and presence titles, so those must not be shown without
// filling them first.
std::vector<StatusMenuRow> StatusBarController::bluetoothRows() const {
    auto header = menuItem(texts_("menu.bluetooth.title"), Action::none, false);
    auto device = menuItem({}, Action::showBluetoothSettings);
    auto presence = menuItem({}, Action::none, false);
    const bool shown = bluetooth_ != nullptr && bluetooth_->isEnabled();
    if (shown) {
        if (const auto& monitored = bluetooth_->followedDevice()) {
            const auto name = monitored->displayName([this](const std::string& prefix) {
                return texts_.format("bluetooth.device.unknown", {prefix});
            });
            // For a device named "Phone" with a followed signal of -60 the title becomes "Phone
            // (-60 dBm)".
            device.title = name + " (" + std::to_string(bluetooth_->followedSignal()) + " dBm)";
            device.icon = StatusMenuIcon::phone;
        } else {
            device.title = texts_("menu.bluetooth.noDevice");
        }
        // Presence is filled in even when no device is followed, so the row below "no device"
        // still has a title and an icon.
        const bool near = bluetooth_->isNear();
        presence.title = texts_(near ? "bluetooth.status.nearby" : "bluetooth.status.away");
        presence.icon = near ? StatusMenuIcon::nearby : StatusMenuIcon::away;
    }
    std::vector<StatusMenuRow> rows{separator(), header, device, presence};
    for (auto& row : rows) row.hidden = !shown;
    return rows;
}

// The tick comes from the service's own switch when there is a service, and from the stored
// setting otherwise. perform() picks its starting value in the same way, so a pick reverses what
// the row showed. Without a configuration manager a default AppConfiguration stands in and the
// switch row is disabled.
std::vector<StatusMenuRow> StatusBarController::appleTVRows() const {
    auto* configuration = app_.configurationManager();
    const auto settings = configuration ? configuration->configuration.get() : AppConfiguration{};
    auto enable = menuItem(texts_("appletv.enable"), Action::toggleAppleTV, configuration != nullptr);
    enable.check = checked(appleTV_ ? appleTV_->isSwitchedOn() : settings.appleTVRemote.enabled);
    // Without the service nothing runs: the remote reads as switched off and cannot pair.
    const auto status = appleTV_ ? appleTV_->currentStatus() : AppleTVRemoteStatus::disabled;
    return {enable, menuItem(texts_(localizedStatusKey(status)), Action::none, false), separator(),
            menuItem(texts_("appletv.pair"), Action::pairAppleTV, appleTV_ && appleTV_->canBeginPairing()),
            menuItem(texts_("appletv.openSettings"), Action::showAppleTVSettings)};
}

// Reads the cached connection values and the services' current ones and changes nothing, which
// lets redraw() build a snapshot just to compare it. The order in which rows are added is the
// order of the menu.
StatusMenuSnapshot StatusBarController::snapshot() const {
    StatusMenuSnapshot menu;
    // The icon follows the state at once, while the connection row can lag behind it. A connection
    // without a name shows the connected icon and tooltip above a row that still says connecting.
    menu.iconState = connectionState_;
    switch (connectionState_) {
        case ConnectionState::disconnected:
            menu.toolTip = texts_("tooltip.app.disconnected");
            menu.accessibleDescription = texts_("accessibility.disconnected");
            break;
        case ConnectionState::connecting:
            menu.toolTip = texts_("tooltip.app.connecting");
            menu.accessibleDescription = texts_("accessibility.connecting");
            break;
        case ConnectionState::connected:
            menu.toolTip = texts_("tooltip.app.connected");
            menu.accessibleDescription = texts_("accessibility.connected");
            break;
    }
    menu.rightToLeft = texts_.rightToLeft();
    // Action and enabled flag come from the same value, so a row that cannot be picked has no
    // disconnect action behind it either.
    auto connection = menuItem(connectionTitle_, connectionEnabled_ ? Action::disconnectDevice : Action::none,
                               connectionEnabled_);
    auto settings = menuItem(texts_("menu.settings"), Action::showSettings);
    settings.shortcut = ",";
    auto pairing = menuItem(texts_(isPaired_ ? "menu.pairing.repair" : "menu.pairing.showQRCode"),
                            Action::showPairingQRCode);
    pairing.shortcut = "P";
    auto quit = menuItem(texts_("menu.quit"), Action::quitApp);
    quit.shortcut = "Q";
    menu.rows = {connection};
    const auto* configuration = app_.configurationManager();
    // Until a consent value has been delivered there is no row. A missing configuration counts as
    // remote control being on; with a configuration that has it off, the row is left out even if
    // the consent is missing.
    if (remoteInputConsent_ && *remoteInputConsent_ != platform::RemoteInputConsent::allowed &&
        (!configuration || configuration->configuration.get().remoteControlEnabled)) {
        // Keys and pointer go nowhere until the desktop's dialog allowed them: the row says so and
        // opens the page whose Authorize asks again. While the dialog is up there is nothing to do
        // but answer it, and a desktop without remote desktop needs something installed first.
        const auto consent = *remoteInputConsent_;
        // Any state other than asking and unavailable reads as missing, since allowed was ruled
        // out by the condition above.
        const char* title = consent == platform::RemoteInputConsent::asking ? "menu.remoteInput.asking"
                            : consent == platform::RemoteInputConsent::unavailable
                                ? "menu.remoteInput.unavailable"
                                : "menu.remoteInput.missing";
        auto missing = menuItem(texts_(title), Action::showSettings);
        missing.toolTip = remoteInputConsentDetail(texts_, consent, portalBackend_);
        menu.rows.push_back(std::move(missing));
    }
    menu.rows.insert(menu.rows.end(), {separator(), Row{.kind = Row::Kind::submenu,
                                                        .title = texts_("keepAwake.title"),
                                                        .children = keepAwakeRows()}});
    // These rows bring their own separator, which is hidden along with them. With Bluetooth off
    // only the separator added next stands between the two submenus; with it on, one line stands
    // above the Bluetooth rows and one below.
    for (auto& row : bluetoothRows()) menu.rows.push_back(std::move(row));
    menu.rows.push_back(separator());
    menu.rows.push_back(
        Row{.kind = Row::Kind::submenu, .title = texts_("appletv.title"), .children = appleTVRows()});
    menu.rows.push_back(settings);
    menu.rows.push_back(pairing);
    menu.rows.push_back(menuItem(texts_("menu.pairing.reset"), Action::resetPairing));
    menu.rows.push_back(menuItem(texts_("menu.downloadQuillon"), Action::openQuillonDownloadPage));
    menu.rows.push_back(separator());
    menu.rows.push_back(menuItem(texts_("menu.checkForUpdates"), Action::checkForUpdates));
    menu.rows.push_back(menuItem(texts_("menu.about"), Action::showAbout));
    menu.rows.push_back(quit);
    return menu;
}

// Checks a pick against the service as it is now, because keep-awake can become busy or go off
// after the menu was drawn.
bool StatusBarController::keepAwakeOptionsAvailable() const {
    return keepAwake_ && keepAwake_->isEnabled() && !keepAwake_->isBusy();
}

// Flips one keep-awake option if the service accepts changes at the moment, and otherwise drops
// the pick silently.
void StatusBarController::toggleKeepAwakeOption(StatusMenuAction action) {
    const bool startChoice = action == Action::toggleKeepAwakeAutomatically;
    // Past this line keepAwake_ is not null, and the code below relies on that. With keep-awake
    // off and idle, the automatic choice gets through and the lid option returns; while it is
    // busy, both return.
    if (!keepAwakeOptionsAvailable() && !(startChoice && keepAwake_ && !keepAwake_->isBusy())) return;
    // No setting changes while keep-awake winds down for termination or resets the settings;
    // starting automatically is held back too, like the others.
    if (keepAwake_->terminating() || keepAwake_->isResettingUserSettings()) return;
    switch (action) {
        case Action::toggleKeepAwakeWithLidClosed:
            // The flip starts from the stored choice and not from the tick. A row shown as mixed
            // is therefore switched off if the option was on, and on if it was off.
            keepAwake_->setKeepAwakeWithLidClosed(!keepAwake_->keepAwakeWithLidClosed());
            break;
        case Action::toggleKeepAwakePreventScreenLock:
            keepAwake_->setPreventScreenLock(!keepAwake_->preventScreenLock());
            break;
        case Action::toggleKeepAwakePreventScreenSaver:
            keepAwake_->setPreventScreenSaver(!keepAwake_->preventScreenSaver());
            break;
        case Action::toggleKeepAwakeAutomatically:
            keepAwake_->setAutomaticallyEnable(!keepAwake_->automaticallyEnable());
            break;
        default: break;
    }
}

// Conditions are tested again here even where the row was drawn disabled, because the state can
// change between drawing and picking. Cases that break reach the redraw at the end, so a changed
// tick shows even if the service sends no notice of its own.
void StatusBarController::perform(StatusMenuAction action) {
    // The two flags are restoring the last tab and bringing the application forward, in that
    // order. Without a callback the pick opens nothing.
    const auto open = [this](int tab, bool restore, bool activate) {
        if (openPreferences_) openPreferences_(tab, restore, activate);
    };
    switch (action) {
        case Action::none: return;
        case Action::disconnectDevice:
            if (connectionEnabled_ && app_.communicationManager())
                app_.communicationManager()->disconnectAll();
            break;
        case Action::toggleKeepAwake:
            if (keepAwake_ && !keepAwake_->isBusy()) keepAwake_->setEnabled(!keepAwake_->isEnabled());
            break;
        case Action::toggleKeepAwakeWithLidClosed:
        case Action::toggleKeepAwakePreventScreenLock:
        case Action::toggleKeepAwakePreventScreenSaver:
        case Action::toggleKeepAwakeAutomatically: toggleKeepAwakeOption(action); break;
        case Action::showKeepAwakeSettings: open(preferencesTabKeepAwake, false, true); break;
        case Action::showBluetoothSettings: open(preferencesTabBluetooth, false, false); break;
        case Action::toggleAppleTV:
            // Through the configuration the service follows.
            if (auto* configuration =
                    appleTV_ ? &appleTV_->configurationManager() : app_.configurationManager()) {
                // The change is made on a copy and assigned whole, which leaves the other settings
                // as they were, and save() comes after the assignment. If the stored value is on
                // but the service runs switched off, the row has no tick and the pick stores on
                // again.
                auto settings = configuration->configuration.get();
                // The opposite of what the service runs with, which is what the row shows.
                settings.appleTVRemote.enabled =
                    !(appleTV_ ? appleTV_->isSwitchedOn() : settings.appleTVRemote.enabled);
                configuration->configuration = settings;
                configuration->save();
            }
            break;
        case Action::pairAppleTV:
            // The tab shows the PIN panel once the service publishes the pairing window.
            open(preferencesTabAppleTV, false, true);
            if (appleTV_) appleTV_->beginPairing();
            break;
        case Action::showAppleTVSettings: open(preferencesTabAppleTV, false, true); break;
        // This is the one row that asks for the last tab to be restored; the others insist on the
        // tab they name.
        case Action::showSettings: open(preferencesTabGeneral, true, false); break;
        case Action::showAbout: open(preferencesTabAbout, false, false); break;
        case Action::showPairingQRCode:
            if (showPairingWindow_) showPairingWindow_();
            break;
        case Action::resetPairing: confirmReset(); break;
        case Action::openQuillonDownloadPage:
            // The address is handed over only if it passes the check as a web address; otherwise
            // the pick does nothing.
            if (openURL_ && fennory::SupportLinks::validatedWebURL(quillonDownloadURL_))
                openURL_(quillonDownloadURL_);
            break;
        case Action::checkForUpdates:
            if (checkForUpdates_) checkForUpdates_();
            break;
        case Action::quitApp:
            // Returning skips the redraw, so no member is touched once quit_ has run.
            if (quit_) quit_();
            return;
    }
    redraw();
}

// Works in two steps that both finish later: the alert's answer starts the reset, and the reset's
// completion opens the pairing window. Each step tests the token for itself, since the controller
// may be gone by the time either one is called.
void StatusBarController::confirmReset() {
    const std::weak_ptr<Lifetime> weak = lifetime_;
    shell_.showAlert(ApplicationShell::Alert{.title = texts_("alert.resetPairing.title"),
                                             .message = texts_("alert.resetPairing.message"),
                                             .buttons = {texts_("common.reset"), texts_("common.cancel")},
                                             .cancelButton = 1,
                                             .destructive = true},
                     [weak, this](std::size_t button) {
                         // The number is the position in the alert's button list: 0 is reset and 1
                         // is cancel. Reordering the buttons means changing this test and
                         // cancelButton together.
                         if (weak.expired() || button != 0) return;
                         // The result is not looked at, so the pairing window opens whatever the
                         // reset reports.
                         app_.resetPairing([weak, this](PairingResetResult) {
                             if (!weak.expired() && showPairingWindow_) showPairingWindow_();
                         });
                     });
}

}  // namespace orvanta
