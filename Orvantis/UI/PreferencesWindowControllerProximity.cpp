// The Bluetooth and keep-awake pages of the preferences window: their models' lifetimes, the
// snapshots drawn from them and what their controls do.
#include <array>

#include "Orvantis/UI/KeepAwakeSettingsModel.hpp"
#include "Orvantis/UI/PreferencesWindowController.hpp"

namespace orvanta {

namespace {

using ProximityRadioState = platform::BluetoothCentralState;

// Both lists are in seconds and only fill the choices the page offers. A chosen number goes to the
// model as it arrives in the intent, so nothing here checks it against these lists.
constexpr std::array<std::int64_t, 5> proximityTimeoutChoices{3, 5, 10, 15, 30};
constexpr std::array<std::int64_t, 4> signalLostTimeoutChoices{30, 60, 120, 300};
// What starts the Bluetooth service where it is installed but not running.
constexpr std::string_view bluetoothServiceCommand = "sudo systemctl start bluetooth";

// The texts the two pages show as they are.
constexpr std::array proximityPageTextKeys{
    "prefs.tabs.bluetooth",
    "bluetooth.wake.title",
    "bluetooth.wake.description",
    "bluetooth.device.reselectAfterUpdate",
    "bluetooth.behavior.approaching",
    "bluetooth.behavior.leaving",
    "bluetooth.behavior.wakeDisplay",
    "bluetooth.behavior.autoUnlock",
    "bluetooth.behavior.lockScreen",
    "bluetooth.behavior.pauseMediaOnLock",
    "bluetooth.behavior.pauseMediaOnLock.hint",
    "bluetooth.behavior.passiveMode",
    "bluetooth.behavior.passiveMode.hint",
    "bluetooth.timeout.proximity",
    "bluetooth.timeout.signalLost",
    "bluetooth.threshold.unlock",
    "bluetooth.threshold.unlock.hint",
    "bluetooth.threshold.lock",
    "bluetooth.threshold.lock.hint",
    "bluetooth.advanced.title",
    "bluetooth.advanced.summary",
    "bluetooth.advanced.expanded",
    "bluetooth.advanced.collapsed",
    "bluetooth.password.title",
    "bluetooth.password.configured",
    "bluetooth.password.notSet",
    "bluetooth.password.set.button",
    "bluetooth.password.change",
    "bluetooth.password.delete",
    "bluetooth.device.pickerTitle",
    "bluetooth.device.remove",
    "bluetooth.device.select",
    "bluetooth.scan.start",
    "bluetooth.scan.stop",
    "bluetooth.scan.empty",
    "menu.bluetooth.title",
    "keepAwake.title",
    "keepAwake.description",
    "keepAwake.settings.idleSleep",
    "keepAwake.lifetime",
    "keepAwake.settings.screenProtection",
    "keepAwake.settings.lidAndStartup",
    "keepAwake.preventScreenLock",
    "keepAwake.preventScreenSaver",
    "keepAwake.lidClosed",
    "keepAwake.lidHint",
    "keepAwake.lidActive",
    "keepAwake.autoEnable",
    "keepAwake.settings.startupHint",
    "keepAwake.idleFailure",
    "keepAwake.screenOptionsHint",
    "keepAwake.screenOptionsSuspended",
    "keepAwake.screenOptionsFailure",
    "keepAwake.retry",
};

// The minus sign comes from the number itself: -62 becomes "-62 dBm". The monitored device's
// status and the picker's rows share this form.
std::string bluetoothReadingText(std::int64_t rssi) {
    return std::to_string(rssi) + " dBm";
}

}  // namespace

// Brings the model into line with whether the page is on screen. It can be called repeatedly: with
// the page still shown and no `rebuild`, an existing model is left as it is. With `rebuild` the
// old model is dropped and a new one made in the same call. Unless both Bluetooth services are
// present, no model is made and the page stays unavailable.
void PreferencesWindowController::syncBluetoothPage(bool rebuild) {
    const bool wanted = !isClosing_ && isShown_ && currentTab_ == preferencesTabBluetooth &&
                        collaborators_.bluetooth != nullptr && collaborators_.bluetoothDevices != nullptr;
    if (bluetoothModel_ && (!wanted || rebuild)) {
        // The page leaves the screen: no scan outlives it.
        auto leaving = std::move(bluetoothModel_);
        // The callback is cut first, so that changes caused by hiding the view and stopping the
        // scan don't come back as a redraw halfway through the switch. The member is already null
        // by now, as the pointer has been moved out.
        leaving->onChange = nullptr;
        leaving->setViewVisible(false);
        leaving->stopScan();
    }
    // After a rebuild the member is empty, so control passes on to make the new model; a model
    // that was kept stops here.
    if (!wanted || bluetoothModel_) return;
    // This flag belongs to the controller and would outlive the model, so each new page starts
    // with the advanced part collapsed, also after a rebuild.
    bluetoothAdvancedExpanded_ = false;
    bluetoothModel_ = std::make_unique<BluetoothViewModel>(collaborators_.clock, *collaborators_.bluetooth,
                                                           *collaborators_.bluetoothDevices,
                                                           collaborators_.services.configuration, texts_);
    // The starting value has to come from the new model. One left over from an earlier page would
    // make the first change look as if the feature had just been switched.
    bluetoothEnabledSeen_ = bluetoothModel_->isEnabled();
    const std::weak_ptr<Lifetime> weak = lifetime_;
    // The callback holds a raw `this`, so it first checks the lifetime token, which expires with
    // the controller. It is attached before `viewDidAppear`, so that changes reported from there
    // already reach the page.
    bluetoothModel_->onChange = [weak, this] {
        if (!weak.expired()) bluetoothChanged();
    };
    bluetoothModel_->viewDidAppear();
}

// Handles each change the model reports. A flip of the enabled state, found by comparing with the
// last value seen, also starts or ends the page's activity; any other change only redraws.
void PreferencesWindowController::bluetoothChanged() {
    auto* model = bluetoothModel_.get();
    if (!model) return;
    // Whatever turned the feature on or off (the switch, or the manager), the page treats it as
    // appearing again, or as leaving: the picker closes and its scan ends.
    if (model->isEnabled() != bluetoothEnabledSeen_) {
        // Stored before the calls below, which may report changes themselves: a nested call then
        // finds no difference and doesn't start the same transition again.
        bluetoothEnabledSeen_ = model->isEnabled();
        if (bluetoothEnabledSeen_) {
            model->viewDidAppear();
        } else {
            // Unlike leaving the tab, this keeps the model, because the page is still on screen
            // and has to show the switch as off.
            model->setViewVisible(false);
            model->stopScan();
        }
    }
    redraw();
}

// Keep-awake controls are tried first, and each of them returns once handled. Everything else goes
// on to the Bluetooth page, and is dropped when that page has no model. Without a keep-awake
// service its controls also get that far, but match no case there.
void PreferencesWindowController::handleProximity(const PreferencesIntent& intent) {
    using Control = ProximityControl;
    if (auto* keepAwake = collaborators_.keepAwake) {
        switch (intent.control) {
            case Control::keepAwakeEnabled:
                KeepAwakeSettingsModel::setEnabled(*keepAwake, intent.value);
                return;
            case Control::preventScreenLock:
                KeepAwakeSettingsModel::setPreventScreenLock(*keepAwake, intent.value);
                return;
            case Control::preventScreenSaver:
                KeepAwakeSettingsModel::setPreventScreenSaver(*keepAwake, intent.value);
                return;
            case Control::keepAwakeWithLidClosed:
                KeepAwakeSettingsModel::setKeepAwakeWithLidClosed(*keepAwake, intent.value);
                return;
            case Control::keepAwakeAutomatically:
                KeepAwakeSettingsModel::setAutomaticallyEnable(*keepAwake, intent.value);
                return;
            case Control::keepAwakeRetry:
                // A retry while a transition runs is not offered (the button is disabled).
                if (!keepAwake->isBusy()) KeepAwakeSettingsModel::retry(*keepAwake);
                return;
            default: break;
        }
    }
    if (bluetoothModel_) handleBluetooth(intent);
}

// Needs a live `bluetoothModel_`, which it dereferences unchecked; `handleProximity` tests for it
// before calling.
void PreferencesWindowController::handleBluetooth(const PreferencesIntent& intent) {
    using Control = ProximityControl;
    auto& model = *bluetoothModel_;
    switch (intent.control) {
        case Control::bluetoothEnabled: model.setEnabled(intent.value); break;
        case Control::wakeOnProximity: model.setWakeOnProximity(intent.value); break;
        // Switching off is passed on even with no monitored device, so a setting that was left on
        // can still be cleared.
        case Control::autoUnlock:
            // Auto-unlock is agreed for one device: without one the switch is not offered.
            if (model.monitoredDevice() || !intent.value) model.setAutoUnlock(intent.value);
            break;
        case Control::lockOnAway: model.setLockOnAway(intent.value); break;
        case Control::pauseMediaOnLock: model.setPauseMediaOnLock(intent.value); break;
        case Control::passiveMode: model.setPassiveMode(intent.value); break;
        case Control::proximityTimeout: model.setProximityTimeout(intent.number); break;
        case Control::signalLostTimeout: model.setSignalLostTimeout(intent.number); break;
        // The near threshold never goes below the away one, nor the away one above the near one.
        case Control::unlockThreshold: model.setUnlockRSSI(std::max(intent.number, model.lockRSSI())); break;
        // With an away threshold of -80, asking for a near one of -90 stores -80; with a near one
        // of -60, asking for an away one of -50 stores -60. The two may therefore meet but not
        // cross.
        case Control::lockThreshold: model.setLockRSSI(std::min(intent.number, model.unlockRSSI())); break;
        case Control::bluetoothAdvanced: bluetoothAdvancedExpanded_ = intent.value; break;
        case Control::chooseBluetoothDevice:
            // While the feature is inactive the picker isn't opened and no scan is started.
            if (!model.isFeatureActive()) break;
            model.setDevicePickerPresented(true);
            model.startScan();
            break;
        case Control::toggleBluetoothScan: model.toggleScan(); break;
        case Control::selectBluetoothDevice:
            for (const auto& device : model.displayedDevices()) {
                // Compares with the same upper-case text that `bluetoothPage` puts into each row's
                // id. If the device has left the list since the row was drawn, nothing matches and
                // the selection stays as it was.
                if (device.id.upperText() != intent.device) continue;
                model.selectDevice(device);
                break;
            }
            break;
        case Control::removeBluetoothDevice: model.removeMonitoredDevice(); break;
        case Control::closeBluetoothPicker: model.stopScan(); break;
        case Control::setUnlockPassword: askForUnlockPassword(false); break;
        case Control::deleteUnlockPassword: askForUnlockPassword(true); break;
        default: break;
    }
}

// Relies on `collaborators_.bluetooth` being set. That holds on the way through `handleBluetooth`,
// since a model exists only when both Bluetooth services do.
void PreferencesWindowController::askForUnlockPassword(bool remove) {
    auto& passwords = collaborators_.bluetooth->unlockPassword();
    const std::weak_ptr<Lifetime> weak = lifetime_;
    // Whatever the outcome, the page then shows what the store holds; the password itself never
    // passes through the page or its model.
    auto refresh = [weak, this](bool) {
        collaborators_.clock.loop().post([weak, this] {
            // By the time this runs the page may have been left or rebuilt, so the model is looked
            // up now rather than captured earlier.
            if (!weak.expired() && bluetoothModel_) bluetoothModel_->syncHasPassword();
        });
    };
    if (remove)
        passwords.confirmDeletePassword(std::move(refresh));
    else
        passwords.promptForPassword(std::move(refresh));
}

// Reads the page afresh from the model on each call. Without a model it returns a default page,
// with `available` not set here.
PreferencesBluetoothPage PreferencesWindowController::bluetoothPage() const {
    PreferencesBluetoothPage page;
    const auto* model = bluetoothModel_.get();
    if (!model) return page;
    page.available = true;
    page.enabled = model->isEnabled();
    page.featureActive = model->isFeatureActive();
    page.requiresDeviceReselection = model->requiresDeviceReselection();
    const auto& device = model->monitoredDevice();
    page.deviceName = device ? model->displayName(*device) : texts_("bluetooth.device.none");
    const bool poweredOn = model->bluetoothState() == ProximityRadioState::poweredOn;
    const auto rssi = model->currentRSSI();
    // Feature off, no device or radio not on: the radio's state text is shown and no reading.
    // Otherwise only a negative value counts as a reading: -62 with presence gives the nearby text
    // and "-62 dBm", while 0 with presence gives the waiting text alone.
    if (!model->isEnabled() || !device || !poweredOn) {
        page.status = model->bluetoothStateText();
    } else if (rssi < 0) {
        page.status = texts_(model->presence() ? "bluetooth.status.nearby" : "bluetooth.status.away");
        page.reading = bluetoothReadingText(rssi);
    } else {
        page.status =
            texts_(model->presence() ? "bluetooth.status.waitingForSignal" : "bluetooth.status.away");
    }
    page.signalLive = model->isEnabled() && poweredOn && device && rssi < 0;
    // Linux has no privacy pane to open: the page says what is missing and what helps.
    if (model->bluetoothState() == ProximityRadioState::unsupported)
        page.accessHint =
            texts_.format("bluetooth.access.unavailableHint", {std::string(bluetoothServiceCommand)});
    else if (model->bluetoothState() == ProximityRadioState::unauthorized)
        page.accessHint = texts_("bluetooth.access.unauthorizedHint");
    page.deviceButtonTitle = model->deviceButtonTitle() + "\u2026";

    page.wakeOnProximity = model->wakeOnProximity();
    page.autoUnlock = model->autoUnlock();
    // Matches the guard in `handleBluetooth`, which ignores switching this on without a device.
    page.autoUnlockEnabled = device.has_value();
    page.lockOnAway = model->lockOnAway();
    page.pauseMediaOnLock = model->pauseMediaOnLock();
    page.passiveMode = model->passiveMode();
    page.proximityTimeout = model->proximityTimeout();
    page.signalLostTimeout = model->signalLostTimeout();
    const auto seconds = [this](std::int64_t value) {
        return std::pair{value, texts_.format("bluetooth.timeout.seconds", {value})};
    };
    for (const auto value : proximityTimeoutChoices) page.proximityOptions.push_back(seconds(value));
    for (const auto value : signalLostTimeoutChoices) page.signalLostOptions.push_back(seconds(value));
    page.unlockRSSI = model->unlockRSSI();
    page.lockRSSI = model->lockRSSI();

    page.hasPassword = model->hasPassword();
    // A stored password keeps its row visible after auto-unlock is switched off, so that it can
    // still be changed or deleted.
    page.showsPasswordRow = model->autoUnlock() || model->hasPassword();
    if (collaborators_.bluetooth->unlockPassword().secretServiceUnavailable())
        page.passwordError = texts_("bluetooth.password.unavailable");
    page.advancedExpanded = bluetoothAdvancedExpanded_;

    page.pickerPresented = model->isDevicePickerPresented();
    // A scan asked of a radio that is absent, refused or off never runs: the picker says so
    // rather than spinning for as long as it is open.
    const auto radio = model->bluetoothState();
    // Only the states that rule a scan out are named, so every other state counts as available.
    page.scanAvailable = radio != ProximityRadioState::unsupported &&
                         radio != ProximityRadioState::unauthorized &&
                         radio != ProximityRadioState::poweredOff;
    page.scanning = page.scanAvailable && model->isScanning();
    page.scanStatus = page.scanAvailable ? model->scanStatusTitle() : model->bluetoothStateText();
    if (!model->displayedDevices().empty()) page.scanCount = model->scanCountText();
    for (const auto& shown : model->displayedDevices()) {
        const int level = shown.signalLevel();
        // The id must stay in this form, because `handleBluetooth` finds the chosen device by it.
        page.devices.push_back(PreferencesBluetoothDeviceRow{
            .id = shown.id.upperText(),
            .name = model->displayName(shown),
            .signalLevel = level,
            .signalText = texts_(BLEDevice::signalLevelTextKey(level)),
            .reading = bluetoothReadingText(shown.lastRSSI),
            .selected = device && device->id == shown.id,
        });
    }
    page.showsRemoveDevice = device.has_value();
    return page;
}

// Without the service the page is a default one; otherwise the service's state is read anew on
// each call.
PreferencesKeepAwakePage PreferencesWindowController::keepAwakePage() const {
    if (!collaborators_.keepAwake) return {};
    return KeepAwakeSettingsModel::page(KeepAwakeTabState::of(*collaborators_.keepAwake), texts_);
}

void PreferencesWindowController::fillProximityPages(PreferencesWindowSnapshot& window) const {
    // Both pages and their texts are filled whichever tab is shown. A text added to either page
    // reaches the window by this route only if its key is in `proximityPageTextKeys`.
    for (const auto* key : proximityPageTextKeys) window.texts.emplace(key, texts_(key));
    window.bluetooth = bluetoothPage();
    window.keepAwake = keepAwakePage();
}

}  // namespace orvanta
