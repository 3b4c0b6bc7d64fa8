/*
 * Runs the preferences window from the main loop's side: it gathers state from the General page's
 * model, the Apple TV model and the other collaborators into one snapshot and hands that to the
 * shell to draw. What the user does comes back as an intent, which handle() routes to a model, a
 * collaborator or a confirmation alert, usually followed by a redraw. The snapshot last handed
 * over stays in drawn_, which suppresses updates that change nothing and decides which addresses
 * may be opened. Callbacks given to others carry a weak reference to lifetime_ and check it before
 * touching the controller. showWindow() must run before redraw() has any effect, and after
 * teardown() the controller ignores intents and draws no more.
 */
#include "Orvantis/UI/PreferencesWindowController.hpp"

#include <array>

#include "Fennory/SupportLinks.hpp"
#include "Orvantis/UI/RemoteInputConsentTexts.hpp"

namespace orvanta {

namespace {

using IntentKind = PreferencesIntent::Kind;

// Every text the pages show as it is, looked up once per snapshot.
constexpr std::array pageTextKeys{
    "prefs.tabs.general",
    "prefs.general.subtitle",
    "prefs.general.basicHeader",
    "prefs.general.autostart",
    "prefs.general.autostart.description",
    "prefs.general.autostart.requiresApproval",
    "prefs.general.autostart.approvalDescription",
    "prefs.general.autostart.openLoginItems",
    "prefs.general.language.title",
    "prefs.general.language.description",
    "prefs.general.remoteControl",
    "prefs.general.remoteControl.description",
    "prefs.general.remoteControl.accessibilityGranted",
    "prefs.general.remoteControl.accessibilityNote",
    "prefs.general.nextStep.enableRemote",
    "prefs.general.nextStep.pair",
    "prefs.permissions.accessibility.title",
    "common.authorize",
    "prefs.general.deviceManagementHeader",
    "prefs.general.pairedDevicesLabel",
    "prefs.general.manageDevices",
    "menu.pairing.showQRCode",
    "prefs.general.resetAllPairings",
    "prefs.general.downloadQuillon",
    "prefs.youku.state.title",
    "prefs.youku.state.description",
    "prefs.youku.state.authorize",
    "prefs.youku.state.useDefault",
    "prefs.youku.state.disable",
    "prefs.general.otherActions",
    "prefs.general.clearData",
    "prefs.general.quit",
    "prefs.tabs.comingLater",
    "appletv.title",
    "appletv.subtitle",
    "appletv.enable",
    "appletv.mode",
    "appletv.mode.mouse",
    "appletv.mode.direction",
    "appletv.devices",
    "appletv.pair",
    "appletv.devices.empty",
    "appletv.clear",
    "appletv.status.connected",
    "appletv.controls.title",
    "common.remove",
};

}  // namespace

PreferencesWindowController::PreferencesWindowController(int tab,
                                                         PreferencesWindowCollaborators collaborators)
    : collaborators_(std::move(collaborators)), texts_(collaborators_.localization), currentTab_(tab) {
    // The model's constructor already reloads and reports a change. onChange is still empty then,
    // so neither an alert nor a redraw can start before this constructor has set up the rest.
    viewModel_ =
        std::make_unique<PreferencesViewModel>(collaborators_.clock, collaborators_.services, texts_);
    const std::weak_ptr<Lifetime> weak = lifetime_;
    viewModel_->onChange = [weak, this] {
        if (weak.expired()) return;
        // The alert check comes first and does not depend on the window being shown, whereas
        // redraw() does nothing until showWindow() has set isShown_.
        showAutoStartAlertIfNeeded();
        redraw();
    };
    // A window that opens directly on the Apple TV tab needs its model now: selectTab() returns
    // early for the tab that is already current and would not create it.
    followAppleTVTab();
    if (auto* localization = collaborators_.localization) {
        languageObserver_ =
            localization->subscribe(collaborators_.clock.loop().executor(), [weak, this](AppLanguage) {
                // exchange returns the old flag: false for the first delivery, which stops here,
                // and true for later ones, which go on to languageDidChange().
                if (weak.expired()) return;
                // The first delivery is the language the window was made in.
                if (!std::exchange(languageBound_, true)) return;
                languageDidChange();
            });
    }
    if (auto* youku = collaborators_.youku) {
        // The grant tells before it changes (a read may find the folder refused at any time):
        // the row is drawn on the next turn, from the values it then has.
        youkuObserver_ = youku->observeChanges([weak, this] {
            // The lifetime is checked inside the posted call, not when posting, because the
            // controller can be destroyed between the notification and the turn that draws.
            collaborators_.clock.loop().post([weak, this] {
                if (!weak.expired()) redraw();
            });
        });
    }
    if (auto* keepAwake = collaborators_.keepAwake) {
        // The manager tells before it changes: the page is drawn on the next turn, from the
        // values it then has.
        keepAwakeObserver_ = keepAwake->observeChanges([weak, this] {
            collaborators_.clock.loop().post([weak, this] {
                if (!weak.expired()) redraw();
            });
        });
    }
}

// Destruction without a preceding teardown() is possible, so the running clear task is cancelled
// here and the closing flag set again. onClose is not called on this path. With isClosing_ set
// first, a redraw caused by the Bluetooth sync would end at once.
PreferencesWindowController::~PreferencesWindowController() {
    clearTask_.cancel();
    isClosing_ = true;
    syncBluetoothPage(false);
}

// Any source may call this as often as it likes: each call builds a full snapshot, but the shell
// hears of it only when something differs from drawn_. The copy into drawn_ has to come before the
// move, which leaves next unusable.
void PreferencesWindowController::redraw() {
    if (isClosing_ || !isShown_) return;
    auto next = snapshot();
    if (drawn_ == next) return;
    drawn_ = next;
    collaborators_.shell.updatePreferencesWindow(std::move(next));
}

// Switches tabs from within the code, for instance from the Apple TV page's status button.
// Choosing the present tab does nothing, and a pairing is cancelled only when the Apple TV tab is
// the one being left.
void PreferencesWindowController::selectTab(int tab) {
    if (isClosing_ || tab == currentTab_) return;
    if (currentTab_ == preferencesTabAppleTV && collaborators_.cancelAppleTVPairing)
        collaborators_.cancelAppleTVPairing();
    // The tab must be stored before the calls below, since followAppleTVTab() and the snapshot
    // both read currentTab_.
    currentTab_ = tab;
    // Dropping the cached diagnostics makes aboutPage() collect them again, so entering the About
    // tab shows current values.
    if (tab == preferencesTabAbout) diagnostics_.reset();
    syncBluetoothPage(false);
    followAppleTVTab();
    redraw();
}

// Handles a choice in the sidebar. Unlike selectTab() it does not stop when the tab is already
// current, and it cancels pairing according to the tab chosen, not the one left. Choosing About
// again keeps the diagnostics already collected.
void PreferencesWindowController::sidebarSelected(int tab) {
    if (isClosing_) return;
    // Whatever tab the choice leaves, a TV-remote pairing window does not outlive it.
    if (tab != preferencesTabAppleTV && collaborators_.cancelAppleTVPairing)
        collaborators_.cancelAppleTVPairing();
    if (tab == preferencesTabAbout && tab != currentTab_) diagnostics_.reset();
    currentTab_ = tab;
    syncBluetoothPage(false);
    followAppleTVTab();
    redraw();
}

// Keeps the Apple TV model alive exactly while its tab is current, the service exists and the
// window is not closing. Calling it again on the same tab leaves the existing model and its state
// alone. The confirmation alerts rely on this: they compare the model's address to learn whether
// the page that asked is still there.
void PreferencesWindowController::followAppleTVTab() {
    if (currentTab_ != preferencesTabAppleTV || isClosing_ || !collaborators_.appleTV) {
        appleTV_.reset();
        return;
    }
    if (appleTV_) return;
    appleTV_ = std::make_unique<AppleTVRemoteSettingsModel>(AppleTVRemoteSettingsModel::Collaborators{
        .clock = collaborators_.clock,
        .service = *collaborators_.appleTV,
        .configuration = collaborators_.services.configuration,
        .texts = texts_,
        .systemLocale = collaborators_.localization ? collaborators_.localization->systemLocale() : "",
    });
    const std::weak_ptr<Lifetime> weak = lifetime_;
    appleTV_->onChange = [weak, this] {
        if (!weak.expired()) redraw();
    };
}

// Texts are looked up anew by the snapshot, so a redraw is enough for most pages. The diagnostics
// are cached and have to be dropped by hand, and this is the one place that passes true to
// syncBluetoothPage().
void PreferencesWindowController::languageDidChange() {
    if (isClosing_) return;
    diagnostics_.reset();
    syncBluetoothPage(true);
    redraw();
}

// Shows the window, or shows it again with a fresh snapshot. In contrast to redraw() it hands the
// snapshot to the shell even when it equals drawn_.
void PreferencesWindowController::showWindow(std::optional<WindowFrame> frame) {
    if (isClosing_) return;
    if (viewModel_ && !viewModel_->isClosed()) {
        viewModel_->refreshPermissions("preferences appeared");
        // Access is polled once a second for 12 seconds: shown at uptime 100, the deadline is 112,
        // and the first tick at or after it ends the polling. A grant found earlier ends it
        // sooner.
        viewModel_->startPermissionPolling(PreferencesViewModel::pollAfterShow);
    }
    // On a first show, an access answer that arrived before this line could not redraw; the
    // snapshot taken below includes it. drawn_ is filled before the shell is called, so an intent
    // from the window finds the addresses it was offered.
    isShown_ = true;
    diagnostics_.reset();
    syncBluetoothPage(false);
    drawn_ = snapshot();
    const std::weak_ptr<Lifetime> weak = lifetime_;
    collaborators_.shell.showPreferencesWindow(
        *drawn_,
        [weak, this](PreferencesIntent intent) {
            if (!weak.expired()) handle(intent);
        },
        frame);
}

// Ends the window's work once; isClosing_ is set first, so a nested or second call returns at
// once. The General model is closed but not destroyed, which keeps viewModel_ valid for alert
// answers that arrive while the controller still exists.
void PreferencesWindowController::teardown(std::optional<WindowFrame> frame) {
    if (isClosing_) return;
    isClosing_ = true;
    if (collaborators_.cancelAppleTVPairing) collaborators_.cancelAppleTVPairing();
    syncBluetoothPage(false);
    keepAwakeObserver_ = base::Subscription();
    appleTV_.reset();
    if (viewModel_) viewModel_->close();
    languageObserver_ = base::Subscription();
    // This must stay the last step, because the owner may destroy the controller inside the
    // callback. Moving the function into a local keeps it alive while it runs and leaves onClose
    // empty, so it cannot run twice.
    if (auto close = std::exchange(onClose, nullptr)) close(*this, frame);
}

// Cases that break end in the common redraw(), which also covers collaborators that report no
// change themselves. Cases that return must not reach it or need not: after closed the controller
// may be gone, while selectTab has drawn already and activated draws through the model's onChange.
void PreferencesWindowController::handle(const PreferencesIntent& intent) {
    if (isClosing_) return;
    auto& model = *viewModel_;
    switch (intent.kind) {
        case IntentKind::selectTab: sidebarSelected(intent.tab); return;
        case IntentKind::closed: teardown(intent.frame); return;
        case IntentKind::activated: model.applicationDidBecomeActive(); return;
        case IntentKind::setAutoStart:
            // A report of the value the model already holds is dropped, so the login item is not
            // registered or removed a second time.
            if (intent.value != model.autoStart()) model.setAutoStart(intent.value);
            break;
        case IntentKind::openLoginItems:
            if (collaborators_.openLoginItemsSettings) collaborators_.openLoginItemsSettings();
            break;
        case IntentKind::selectLanguage:
            if (collaborators_.localization)
                collaborators_.localization->setSelectedLanguage(intent.language);
            break;
        case IntentKind::setRemoteControl:
            // False means that turning the switch on was refused for lack of access. The model has
            // noted the wish, and the alert asks whether to pursue it.
            if (!model.setRemoteControl(intent.value)) askForAccess();
            break;
        case IntentKind::requestAccessibility: model.requestAccessibility(explainUnopenedSettings()); break;
        case IntentKind::showPairingWindow:
            if (collaborators_.showPairingWindow) collaborators_.showPairingWindow();
            break;
        case IntentKind::resetPairings: confirmResetPairings(); break;
        case IntentKind::clearData:
            // No question is put while a clear runs. confirmClearData() checks again when the
            // answer comes, since a clear can begin while the alert is open.
            if (!model.isClearingData()) confirmClearData();
            break;
        case IntentKind::youkuUseDefault:
            if (collaborators_.youku) collaborators_.youku->resetAccess(true);
            break;
        case IntentKind::youkuDisable:
            if (collaborators_.youku) collaborators_.youku->resetAccess(false);
            break;
        case IntentKind::youkuChooseFolder:
            if (collaborators_.youku) collaborators_.youku->chooseFolder();
            break;
        case IntentKind::openAddress: openAddress(intent.address, intent.answered); break;
        case IntentKind::quit:
            if (collaborators_.quit) collaborators_.quit();
            return;
        case IntentKind::proximity: handleProximity(intent); break;
        case IntentKind::appleTVSetEnabled:
        case IntentKind::appleTVSetMode:
        case IntentKind::appleTVStatusAction:
        case IntentKind::appleTVPair:
        case IntentKind::appleTVCancelPairing:
        case IntentKind::appleTVRemove:
        case IntentKind::appleTVClear:
        case IntentKind::appleTVShowGuide: handleAppleTV(intent); break;
    }
    redraw();
}

void PreferencesWindowController::handleAppleTV(const PreferencesIntent& intent) {
    // A late click from a page that is gone changes nothing.
    if (!appleTV_ || currentTab_ != preferencesTabAppleTV) return;
    auto& model = *appleTV_;
    switch (intent.kind) {
        case IntentKind::appleTVSetEnabled: model.setEnabled(intent.value); break;
        case IntentKind::appleTVSetMode: model.setMode(intent.mode); break;
        case IntentKind::appleTVStatusAction:
            // The intent says only that the status button was pressed. What it does is read from
            // the model's page at this moment, so it follows the present state even if that
            // changed after the window was drawn.
            switch (model.page().action) {
                // Leaving the tab destroys the Apple TV model, so the reference model is dangling
                // after this call and nothing further down this path may use it.
                case AppleTVStatusAction::openGeneral: selectTab(preferencesTabGeneral); break;
                // This calls the service directly, so unlike the General page's request it does
                // not start the model's 60-second polling.
                case AppleTVStatusAction::openPermissionSettings:
                    if (collaborators_.services.requestAccessibility)
                        collaborators_.services.requestAccessibility(explainUnopenedSettings());
                    break;
                case AppleTVStatusAction::retry: model.retry(); break;
                case AppleTVStatusAction::none: break;
            }
            break;
        case IntentKind::appleTVPair: model.beginPairing(); break;
        case IntentKind::appleTVCancelPairing: model.cancelPairing(); break;
        case IntentKind::appleTVRemove: confirmAppleTVRemoval(intent.item); break;
        case IntentKind::appleTVClear: confirmAppleTVClear(); break;
        case IntentKind::appleTVShowGuide: model.setGuideExpanded(intent.value); break;
        default: break;
    }
}

// The model takes the id before the alert appears and holds the pending removal, which is why the
// answer is passed on without an id. When requestRemoval() declines, no alert is shown.
void PreferencesWindowController::confirmAppleTVRemoval(const std::string& id) {
    if (!appleTV_ || !appleTV_->requestRemoval(id)) return;
    const std::weak_ptr<Lifetime> weak = lifetime_;
    // The pointer serves only for comparison in the answer and is never dereferenced, as the model
    // may have been destroyed by a tab change while the alert was open.
    AppleTVRemoteSettingsModel* asked = appleTV_.get();
    collaborators_.shell.showAlert(
        ApplicationShell::Alert{.title = texts_("appletv.remove.title"),
                                .message = texts_("appletv.remove.message"),
                                .buttons = {texts_("common.remove"), texts_("common.cancel")},
                                .cancelButton = 1,
                                .destructive = true},
        [weak, this, asked](std::size_t button) {
            // The page that asked must still be the one shown.
            if (weak.expired() || appleTV_.get() != asked) return;
            // Button numbers follow the order of the buttons list: 0 removes. Any other number
            // cancels, so the model does not keep a removal waiting.
            if (button == 0) {
                appleTV_->confirmRemoval();
            } else {
                appleTV_->cancelRemoval();
            }
            redraw();
        });
}

// Nothing is noted in the model before the question, so in contrast to a single removal,
// cancelling needs no step of its own.
void PreferencesWindowController::confirmAppleTVClear() {
    if (!appleTV_ || !appleTV_->page().removeEnabled) return;
    const std::weak_ptr<Lifetime> weak = lifetime_;
    AppleTVRemoteSettingsModel* asked = appleTV_.get();
    collaborators_.shell.showAlert(
        ApplicationShell::Alert{.title = texts_("appletv.clear"),
                                .message = texts_("appletv.clear.message"),
                                .buttons = {texts_("common.reset"), texts_("common.cancel")},
                                .cancelButton = 1,
                                .destructive = true},
        [weak, this, asked](std::size_t button) {
            if (weak.expired() || appleTV_.get() != asked || button != 0) return;
            appleTV_->clearControllers();
        });
}

// Builds the answer callback shared by the three places that ask for the accessibility settings.
// It stays silent when the settings opened and otherwise tells the user what to do. isClosing_ is
// checked besides the lifetime, because a closed controller can still exist when the answer comes.
std::function<void(bool)> PreferencesWindowController::explainUnopenedSettings() {
    const std::weak_ptr<Lifetime> weak = lifetime_;
    return [weak, this](bool opened) {
        if (opened || weak.expired() || isClosing_) return;
        collaborators_.shell.showAlert(
            ApplicationShell::Alert{.title = texts_("prefs.accessibilitySettings.unavailable.title"),
                                    .message = texts_("prefs.accessibilitySettings.unavailable.message"),
                                    .buttons = {texts_("common.ok")},
                                    .cancelButton = 0,
                                    .informational = true},
            [](std::size_t) {});
    };
}

// Called on each change the model reports. The model keeps its alert flag set until the alert is
// dismissed, so without autoStartAlertShown_ a further change in that time would put up a second
// copy.
void PreferencesWindowController::showAutoStartAlertIfNeeded() {
    if (!viewModel_ || !viewModel_->showAutoStartAlert() || autoStartAlertShown_ || isClosing_) return;
    autoStartAlertShown_ = true;
    const std::weak_ptr<Lifetime> weak = lifetime_;
    collaborators_.shell.showAlert(
        ApplicationShell::Alert{.title = texts_("prefs.general.autostart.alert.title"),
                                .message = viewModel_->autoStartAlertMessage(),
                                .buttons = {texts_("common.ok")},
                                .cancelButton = 0},
        [weak, this](std::size_t) {
            if (weak.expired()) return;
            autoStartAlertShown_ = false;
            // The model clears its flag before reporting the change, so the nested call of
            // showAutoStartAlertIfNeeded() finds nothing to show. Without this dismissal the next
            // change would bring the same alert back.
            if (viewModel_) viewModel_->dismissAutoStartAlert();
        });
}

// Follows a refused attempt to turn remote control on. Authorizing leaves the model's noted wish
// in place, opens the settings and polls for up to 60 seconds; when the poll finds access granted,
// the model turns the switch on itself.
void PreferencesWindowController::askForAccess() {
    redraw();
    const std::weak_ptr<Lifetime> weak = lifetime_;
    collaborators_.shell.showAlert(
        ApplicationShell::Alert{.title = texts_("prefs.general.remoteControl.permissionAlert.title"),
                                .message = texts_("prefs.general.remoteControl.permissionAlert.message"),
                                .buttons = {texts_("common.authorize"), texts_("common.cancel")},
                                .cancelButton = 1},
        [weak, this](std::size_t button) {
            if (weak.expired() || isClosing_ || !viewModel_) return;
            if (button == 0) {
                viewModel_->requestAccessibility(explainUnopenedSettings());
            } else {
                // A cancelled request is no wish to turn the switch on later.
                viewModel_->cancelRemoteControlRequest();
            }
            redraw();
        });
}

void PreferencesWindowController::confirmResetPairings() {
    const std::weak_ptr<Lifetime> weak = lifetime_;
    collaborators_.shell.showAlert(
        ApplicationShell::Alert{.title = texts_("alert.resetPairing.title"),
                                .message = texts_("alert.resetPairing.message"),
                                .buttons = {texts_("common.reset"), texts_("common.cancel")},
                                .cancelButton = 1,
                                .destructive = true},
        [weak, this](std::size_t button) {
            // The page opens no pairing window afterwards; the count follows the trust store.
            if (!weak.expired() && button == 0 && collaborators_.resetPairing) collaborators_.resetPairing();
        });
}

void PreferencesWindowController::confirmClearData() {
    const std::weak_ptr<Lifetime> weak = lifetime_;
    collaborators_.shell.showAlert(
        ApplicationShell::Alert{.title = texts_("alert.uninstall.title"),
                                .message = texts_("alert.uninstall.message"),
                                .buttons = {texts_("alert.uninstall.confirm"), texts_("common.cancel")},
                                .cancelButton = 1,
                                .destructive = true},
        [weak, this](std::size_t button) {
            if (weak.expired() || button != 0 || !viewModel_) return;
            // A clear confirmed while another runs does nothing and reports nothing.
            if (viewModel_->isClearingData()) return;
            // The task is kept in a member so that the destructor can cancel it. The body checks
            // the lifetime once more before it calls into the controller.
            clearTask_ = base::spawn(collaborators_.clock.loop(), [weak, this]() -> base::Awaitable<void> {
                if (!weak.expired()) co_await performClearData();
            });
        });
}

base::Awaitable<void> PreferencesWindowController::performClearData() {
    // This reference lives in the coroutine's own frame and so survives the controller. After the
    // wait it has to be checked before any member is read. Only the lifetime counts here: a window
    // closed in the meantime does not suppress the result while the controller exists.
    const std::weak_ptr<Lifetime> weak = lifetime_;
    const bool succeeded = co_await viewModel_->clearData();
    if (weak.expired()) co_return;
    collaborators_.shell.showAlert(
        ApplicationShell::Alert{
            .title = texts_(succeeded ? "alert.uninstall.doneTitle" : "alert.uninstall.failedTitle"),
            .message = texts_(succeeded ? "alert.uninstall.doneMessage" : "alert.uninstall.failedMessage"),
            .buttons = {texts_("common.ok")},
            .cancelButton = 0,
            .informational = succeeded},
        [](std::size_t) {});
}

PreferencesGeneralPage PreferencesWindowController::generalPage() const {
    PreferencesGeneralPage page;
    const auto& model = *viewModel_;
    page.autoStart = model.autoStart();
    page.autoStartRequiresApproval = model.autoStartRequiresApproval();
    page.remoteControlEnabled = model.remoteControlEnabled();
    page.accessibilityGranted = model.accessibilityPermission();
    const auto& access = model.access();
    // Builds the text keys from the facility's name. For "audio" the title is
    // "prefs.permissions.audio.title"; the detail is "prefs.permissions.audio.missing" without
    // access and the shared "prefs.permissions.granted" with it.
    const auto row = [this](std::string_view name, bool granted) {
        const std::string key = "prefs.permissions." + std::string(name);
        return PreferencesPermissionRow{
            .title = texts_(key + ".title"),
            .detail = texts_(granted ? "prefs.permissions.granted" : key + ".missing"),
            .granted = granted};
    };
    // The display row has to stay first, because the consent branch below replaces the front
    // entry.
    page.permissions = {row("display", access.inputDisplay), row("accessibilityBus", access.accessibilityBus),
                        row("audio", access.audioServer)};
    if (access.remoteInput) {
        // A Wayland desktop takes input only through its portal, once the user allowed it there:
        // the row says where that stands and what to do about it.
        const auto consent = *access.remoteInput;
        // Only an explicit allowed counts as granted; each other consent state shows the row as
        // missing access. The model applies the same rule when it derives inputDisplay from the
        // consent.
        const bool allowed = consent == platform::RemoteInputConsent::allowed;
        page.permissions.front() = PreferencesPermissionRow{
            .title = texts_("prefs.permissions.remoteInput.title"),
            .detail = remoteInputConsentDetail(texts_, consent, collaborators_.portalBackend),
            .granted = allowed};
        page.remoteInputNote = texts_("prefs.general.remoteControl.remoteInputNote");
    }
    const auto lookup = [this](std::string_view key) { return texts_(key); };
    for (const auto language : allAppLanguages)
        page.languages.push_back({language, displayName(language, lookup)});
    if (collaborators_.localization) page.selectedLanguage = collaborators_.localization->selectedLanguage();
    page.deviceCount =
        texts_.format("prefs.general.deviceCount", {static_cast<std::int64_t>(model.pairedDeviceCount())});
    // A next step is suggested only while no phone is paired: pairing one if remote control is on,
    // otherwise turning remote control on first. With one or more phones nextStep keeps its
    // default.
    if (model.pairedDeviceCount() == 0) {
        page.nextStepIsPairing = model.remoteControlEnabled();
        page.nextStep = texts_(page.nextStepIsPairing ? "prefs.general.nextStep.pair"
                                                      : "prefs.general.nextStep.enableRemote");
    }
    page.downloadURL = fennory::SupportLinks::validatedWebURL(collaborators_.site.quillonDownloadURL);
    page.clearDataEnabled = !model.isClearingData();
    // Two flags decide the buttons. Enabled without a chosen folder offers disabling but not the
    // default; enabled with a chosen folder offers both; disabled offers the default only.
    // Choosing a folder is shown in all three cases and is inactive while a choice is under way.
    if (const auto* youku = collaborators_.youku) {
        page.youkuState = texts_(youku->stateKey());
        // Back to the default folder from a chosen one, or on again after turning it off.
        page.youkuShowsUseDefault = !youku->isEnabled() || youku->hasSelection();
        page.youkuShowsDisable = youku->isEnabled();
        page.youkuShowsChoose = true;
        page.youkuChooseEnabled = !youku->isChoosing();
        page.youkuChooseTitle =
            texts_(youku->hasSelection() ? "prefs.youku.state.chooseAgain" : "prefs.youku.state.authorize");
        if (youku->errorKey()) page.youkuError = texts_(*youku->errorKey());
        // This read may itself report a change while the snapshot is being built. The observer set
        // up in the constructor therefore posts its redraw; a direct one would enter redraw()
        // again from inside it.
        if (const auto folder = youku->readFolder()) page.youkuFolder = folder->string();
    } else {
        page.youkuState = texts_("prefs.youku.state.disabled");
    }
    if (model.saveFailed()) page.saveError = texts_("prefs.general.saveFailed");
    return page;
}

PreferencesAboutPage PreferencesWindowController::aboutPage() const {
    const auto& site = collaborators_.site;
    const auto content = makeAppSupportContent(texts_, site);
    PreferencesAboutPage page;
    page.name = content.identity.name;
    page.versionLine =
        texts_.format("about.version", {content.identity.versionText(true, "", content.copy.unknownVersion)});
    page.copy = content.copy;
    page.contactURL = content.links.contactURL;
    std::optional<fennory::SupportAction> website;
    // Without an action a row is plain text, so a missing website link or mail draft leaves the
    // text visible but gives offers() nothing to match.
    if (content.links.websiteURL) website = fennory::SupportAction::openURL(*content.links.websiteURL);
    std::optional<fennory::SupportAction> mail;
    if (content.links.emailAddress()) {
        // The snapshot includes this page whichever tab is shown, so the diagnostics are collected
        // on first need and then reused by later redraws. They are dropped on showing the window,
        // on entering the About tab and on a language change.
        if (!diagnostics_)
            diagnostics_ = collaborators_.diagnostics ? collaborators_.diagnostics()
                                                      : fennory::SupportDiagnostics::current();
        if (auto draft = content.mailDraft(*diagnostics_))
            mail = fennory::SupportAction::email(std::move(*draft));
    }
    page.rows = {
        {texts_("about.developer.label"), site.developer, std::nullopt},
        {texts_("about.website.label"), site.website, std::move(website)},
        {texts_("about.support.label"), site.supportEmail, std::move(mail)},
    };
    page.copyright = texts_("about.copyright");
    return page;
}

// Compares with drawn_, not with a new snapshot, because a click refers to what the window was
// last given. The text must match exactly, and before the first show nothing is offered.
bool PreferencesWindowController::offers(const std::string& address) const {
    if (!drawn_) return false;
    if (drawn_->general.downloadURL == address) return true;
    const auto& about = drawn_->about;
    if (about.contactURL == address) return true;
    for (const auto& row : about.rows) {
        if (row.action && row.action->url() == address) return true;
    }
    return false;
}

// Reports through answered whether the address was accepted: false at once for one the window does
// not offer, later from openLink if that is present, otherwise the result of openURL, or false
// when neither is present.
void PreferencesWindowController::openAddress(const std::string& address,
                                              const std::function<void(bool)>& answered) {
    const auto answer = [&answered](bool accepted) {
        if (answered) answered(accepted);
    };
    if (!offers(address)) return answer(false);
    if (collaborators_.openLink) {
        // answered is a reference to the caller's function, and this capture copies it, since the
        // reply may come after the intent is gone. The answer helper above captures by reference
        // and is usable only during this call.
        collaborators_.openLink(address, [answered](bool accepted) {
            if (answered) answered(accepted);
        });
        return;
    }
    answer(collaborators_.openURL && collaborators_.openURL(address));
}

// Fills the pages regardless of the current tab, so a change on a hidden page also makes the
// snapshot differ and reach the shell. The Apple TV page keeps its defaults while its model does
// not exist.
PreferencesWindowSnapshot PreferencesWindowController::snapshot() const {
    PreferencesWindowSnapshot window;
    window.windowTitle = texts_("prefs.title");
    window.tab = currentTab_;
    window.rightToLeft = texts_.rightToLeft();
    // The entries stand in display order, which is not index order: keep-awake (4) comes before
    // Apple TV (3), and About (2) is last. The index carried by the entry, not its position,
    // identifies the tab.
    window.sidebar = {
        {texts_("prefs.tabs.general"), "preferences-system", preferencesTabGeneral},
        {texts_("prefs.tabs.bluetooth"), "bluetooth", preferencesTabBluetooth},
        {texts_("keepAwake.title"), "weather-clear-night", preferencesTabKeepAwake},
        {texts_("appletv.title"), "video-display", preferencesTabAppleTV},
        {texts_("prefs.tabs.about"), "help-about", preferencesTabAbout},
    };
    for (const auto* key : pageTextKeys) window.texts.emplace(key, texts_(key));
    if (viewModel_) window.general = generalPage();
    window.about = aboutPage();
    fillProximityPages(window);
    if (appleTV_) window.appleTV = appleTV_->page();
    return window;
}

}  // namespace orvanta
