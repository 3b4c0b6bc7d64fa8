/*
 * Mirrors the proximity service into fields a page can read and carries the page's changes back to
 * the service and the stored configuration. Construction copies everything in first and subscribes
 * second; after that, deliveries on the clock loop's executor update the same fields. A setter
 * writes nothing while isLoading_ is set or when its value is no change, which keeps a service's
 * echo from being written back. Discoveries take a slower path: the throttle holds the newest list
 * and updateDisplayedDevices sorts it into rows. The scan panel state decides whether those rows
 * follow the stream or stand still.
 */
#include "Orvantis/UI/BluetoothViewModel.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

namespace orvanta {

namespace {

using BluetoothPanel = BluetoothScanPanelState;

// Orders names as a file manager does: letters without regard to case, runs of digits by their
// value ("Phone 2" before "Phone 10").
bool bluetoothNameOrdersBefore(const std::string& a, const std::string& b) {
    // Both names are walked together, but i and j can drift apart, because runs of digits with
    // equal value may differ in length: "Phone 007" and "Phone 7".
    std::size_t i = 0;
    std::size_t j = 0;
    const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            // Leading zeros are skipped so that only the value counts. When a run of zeros ends
            // the name, the search gives npos, and the min with the run's end below turns that
            // into an empty value instead of a substr out of range.
            const auto startA = a.find_first_not_of('0', i);
            const auto startB = b.find_first_not_of('0', j);
            std::size_t endA = i;
            std::size_t endB = j;
            while (endA < a.size() && digit(a[endA])) ++endA;
            while (endB < b.size() && digit(b[endB])) ++endB;
            const auto valueA = a.substr(std::min(startA, endA), endA - std::min(startA, endA));
            const auto valueB = b.substr(std::min(startB, endB), endB - std::min(startB, endB));
            // Without leading zeros the longer run is the larger number, so "2" (one digit) goes
            // before "10" (two). Equal lengths compare as text. No run is converted to an integer,
            // so a very long one cannot overflow.
            if (valueA.size() != valueB.size()) return valueA.size() < valueB.size();
            if (valueA != valueB) return valueA < valueB;
            i = endA;
            j = endB;
            continue;
        }
        const auto ca = std::tolower(static_cast<unsigned char>(a[i]));
        const auto cb = std::tolower(static_cast<unsigned char>(b[j]));
        if (ca != cb) return ca < cb;
        ++i;
        ++j;
    }
    // One name is used up here, and the one with less left goes first: "Phone" (0 left) before
    // "Phone 2" (2 left). Equal remainders give false both ways, as a sort's comparator must for
    // equals.
    return a.size() - i < b.size() - j;
}

}  // namespace

BluetoothViewModel::BluetoothViewModel(base::ControlTimeSource& clock, BluetoothProximitySettings& settings,
                                       BluetoothDevicePicking& devices, ConfigurationManager* configuration,
                                       InterfaceTexts texts)
    : clock_(clock),
      settings_(settings),
      devices_(devices),
      configuration_(configuration),
      texts_(texts),
      throttle_(clock) {
    // onChange is still empty at this point, so the changed() at the end of the load reaches
    // nobody.
    loadFromManager();
    bindService();
}

BluetoothViewModel::~BluetoothViewModel() {
    // The scheduled callback captures this, so a pending interval must not outlive the model.
    throttle_.cancel();
}

void BluetoothViewModel::changed() const {
    if (onChange) onChange();
}

void BluetoothViewModel::loadFromManager() {
    // The flag must cover all the setters below: without it, loading would write each value
    // straight back and save the configuration over and over.
    isLoading_ = true;
    // Through the setters, so that the write-back rules run and find the loading flag set.
    const auto tuning = settings_.tuning();
    setEnabled(settings_.isEnabled());
    setUnlockRSSI(tuning.unlockRSSI);
    setLockRSSI(tuning.lockRSSI);
    // The page works in whole seconds, so a fraction is cut off: 7.5 is shown as 7. The service
    // keeps its 7.5, because nothing is written while loading.
    setProximityTimeout(static_cast<std::int64_t>(tuning.proximityTimeout));
    setSignalLostTimeout(static_cast<std::int64_t>(tuning.signalLostTimeout));
    setWakeOnProximity(settings_.wakeOnProximity());
    setLockOnAway(tuning.lockOnAway);
    setAutoUnlock(settings_.autoUnlock());
    setPassiveMode(settings_.passiveMode());
    setPauseMediaOnLock(tuning.pauseMediaOnLock);
    hasPassword_ = settings_.unlockPassword().isPasswordStored();
    discoveredDevices_ = devices_.foundDevices();
    // Must be set before updateDisplayedDevices runs below, which reads it to put the followed
    // device on top.
    monitoredDevice_ = devices_.followedDevice();
    requiresDeviceReselection_ = devices_.needsDeviceReselection();
    currentRSSI_ = devices_.followedSignal();
    presence_ = devices_.isNear();
    bluetoothState_ = devices_.radioState();
    updateDisplayedDevices(devices_.foundDevices());
    isLoading_ = false;
    changed();
}

void BluetoothViewModel::bindService() {
    const auto executor = clock_.loop().executor();
    // The callbacks capture this and may be run by the loop after the model is gone. Each holds
    // only a weak reference to lifetime_, which expires with the model, and checks it before
    // touching a member.
    const std::weak_ptr<Lifetime> weak = lifetime_;
    const auto live = [weak] { return !weak.expired(); };
    cancellables_.push_back(settings_.observeEnabled(executor, [this, live](bool value) {
        // A delivery that a later change overtook is dropped; the echo of our own write finds
        // the service equal and writes nothing.
        if (!live() || value != settings_.isEnabled() || value == isEnabled_) return;
        // The setter stores the value without calling onChange, so the redraw is asked for
        // separately.
        setEnabled(value);
        changed();
    }));
    cancellables_.push_back(devices_.observeReselection(executor, [this, live](bool value) {
        if (!live()) return;
        requiresDeviceReselection_ = value;
        changed();
    }));
    cancellables_.push_back(devices_.observeScanning(executor, [this, live](bool value) {
        // Only an end of scanning that finds the panel still in the scanning state counts; once
        // finishScan or stopScan has moved the panel on, the delivery is ignored.
        if (!live() || value || scanPanelState_ != BluetoothPanel::scanning) return;
        // The radio ended the scan by itself: the rows last shown stay, frozen.
        isScanning_ = false;
        scanPanelState_ = BluetoothPanel::results;
        changed();
    }));
    cancellables_.push_back(
        devices_.observeFoundDevices(executor, [this, live](const std::vector<BLEDevice>& devices) {
            if (!live()) return;
            discoveredDevices_ = devices;
            // Every list is numbered as it arrives, also one that the throttle replaces before it
            // is shown, so the row order follows when a device was first seen and not when it was
            // first drawn.
            assignDisplayOrder(devices);
            throttledDiscoveries(devices);
            changed();
        }));
    cancellables_.push_back(
        devices_.observeFollowedDevice(executor, [this, live](const std::optional<BLEDevice>& device) {
            if (!live()) return;
            monitoredDevice_ = device;
            // Also while the list is frozen: the followed device moves to the top.
            updateDisplayedDevices(discoveredDevices_);
            changed();
        }));
    cancellables_.push_back(settings_.observeAutoUnlock(executor, [this, live](bool value) {
        if (!live() || value != settings_.autoUnlock() || value == autoUnlock_) return;
        setAutoUnlock(value);
        changed();
    }));
    cancellables_.push_back(devices_.observeFollowedSignal(executor, [this, live](std::int64_t value) {
        if (!live()) return;
        currentRSSI_ = value;
        changed();
    }));
    cancellables_.push_back(devices_.observeNear(executor, [this, live](bool value) {
        if (!live()) return;
        presence_ = value;
        changed();
    }));
    cancellables_.push_back(
        devices_.observeRadioState(executor, [this, live](platform::BluetoothCentralState state) {
            if (!live()) return;
            bluetoothState_ = state;
            changed();
        }));
    cancellables_.push_back(
        settings_.unlockPassword().observeStoredPassword(executor, [this, live](bool stored) {
            if (!live()) return;
            hasPassword_ = stored;
            changed();
        }));
}

// The throttle hands on the first list at once and then at most one list per interval, the newest
// one that arrived in it.
void BluetoothViewModel::throttledDiscoveries(std::vector<BLEDevice> devices) {
    // A newer list overwrites a held one. While an interval runs nothing more happens here; its
    // end releases whatever is held by then.
    heldDiscoveries_ = std::move(devices);
    if (!throttle_.isPending()) releaseThrottled();
}

void BluetoothViewModel::releaseThrottled() {
    if (!heldDiscoveries_) return;
    // Emptying the hold lets the end of the next interval tell whether anything new has arrived.
    const auto devices = *std::exchange(heldDiscoveries_, std::nullopt);
    // Frozen results keep their rows: the list is dropped here, though the interval still starts.
    if (scanPanelState_ != BluetoothPanel::results) updateDisplayedDevices(devices);
    const std::weak_ptr<Lifetime> weak = lifetime_;
    // With the interval of 0.9, a list at 0 is shown at once, and of lists at 0.3 and 0.6 only the
    // later is shown, at 0.9. If none has come by 1.8, the release returns early without
    // scheduling, and the next list is shown at once again.
    throttle_.schedule(discoveryThrottle, [weak, this] {
        if (weak.expired()) return;
        // Read before releaseThrottled empties the hold. An interval in which nothing came asks
        // for no redraw.
        const bool held = heldDiscoveries_.has_value();
        releaseThrottled();
        if (held) changed();
    });
}

void BluetoothViewModel::setEnabled(bool value) {
    isEnabled_ = value;
    // Compared with the service and not with the old field: when the service itself reported the
    // change, the two are already equal and nothing is written or saved.
    if (isLoading_ || value == settings_.isEnabled()) return;
    settings_.setEnabled(value);
    saveConfiguration();
}

void BluetoothViewModel::setAutoUnlock(bool value) {
    autoUnlock_ = value;
    if (isLoading_ || value == settings_.autoUnlock()) return;
    settings_.setAutoUnlock(value);
    saveConfiguration();
}

void BluetoothViewModel::setPassiveMode(bool value) {
    passiveMode_ = value;
    if (isLoading_ || value == settings_.passiveMode()) return;
    settings_.setPassiveMode(value);
    saveConfiguration();
}

void BluetoothViewModel::setWakeOnProximity(bool value) {
    // The exchange must stay on the left of the ||. It stores the value even while loading; with
    // the flag tested first, the load would never fill the field. Here the comparison is with the
    // model's own former value, not with the service.
    if (std::exchange(wakeOnProximity_, value) == value || isLoading_) return;
    settings_.setWakeOnProximity(value);
    saveConfiguration();
}

void BluetoothViewModel::setLockOnAway(bool value) {
    if (std::exchange(lockOnAway_, value) == value || isLoading_) return;
    changeTuning([value](auto& tuning) { tuning.lockOnAway = value; });
}

void BluetoothViewModel::setPauseMediaOnLock(bool value) {
    if (std::exchange(pauseMediaOnLock_, value) == value || isLoading_) return;
    changeTuning([value](auto& tuning) { tuning.pauseMediaOnLock = value; });
}

void BluetoothViewModel::setUnlockRSSI(std::int64_t value) {
    if (std::exchange(unlockRSSI_, value) == value || isLoading_) return;
    changeTuning([value](auto& tuning) { tuning.unlockRSSI = value; });
}

void BluetoothViewModel::setLockRSSI(std::int64_t value) {
    if (std::exchange(lockRSSI_, value) == value || isLoading_) return;
    changeTuning([value](auto& tuning) { tuning.lockRSSI = value; });
}

void BluetoothViewModel::setProximityTimeout(std::int64_t seconds) {
    if (std::exchange(proximityTimeout_, seconds) == seconds || isLoading_) return;
    changeTuning([seconds](auto& tuning) { tuning.proximityTimeout = static_cast<double>(seconds); });
}

void BluetoothViewModel::setSignalLostTimeout(std::int64_t seconds) {
    if (std::exchange(signalLostTimeout_, seconds) == seconds || isLoading_) return;
    changeTuning([seconds](auto& tuning) { tuning.signalLostTimeout = static_cast<double>(seconds); });
}

void BluetoothViewModel::changeTuning(
    const std::function<void(BluetoothProximitySettings::Tuning&)>& change) {
    // The tuning is replaced as a whole, so the change starts from the service's current one:
    // moving lockRSSI to -75 leaves unlockRSSI and the timeouts as the service has them.
    auto tuning = settings_.tuning();
    change(tuning);
    settings_.setTuning(tuning);
    saveConfiguration();
}

void BluetoothViewModel::setDevicePickerPresented(bool value) {
    isDevicePickerPresented_ = value;
}

void BluetoothViewModel::saveConfiguration() {
    // Without a configuration manager a setting still takes effect in the service but is not
    // stored.
    if (isLoading_ || configuration_ == nullptr) return;
    // Works on a copy of the whole configuration and replaces only its bluetoothWake section, so
    // the other sections go back as they were read.
    auto settings = configuration_->configuration.get();
    settings.bluetoothWake = settings_.makeConfiguration();
    configuration_->configuration = settings;
    // A failed save is not undone: the service keeps the setting and the next save stores it.
    configuration_->save();
}

bool BluetoothViewModel::isFeatureActive() const {
    return isEnabled_ || requiresDeviceReselection_ || monitoredDevice_.has_value();
}

void BluetoothViewModel::viewDidAppear() {
    isViewVisible_ = true;
    // Loading comes before the test below, because isFeatureActive reads the fields it fills.
    loadFromManager();
    if (!isFeatureActive()) {
        isViewVisible_ = false;
        stopScan();
        return;
    }
    // A scan shown in the open picker goes on.
    if (isDevicePickerPresented_) return;
    isScanning_ = false;
    scanPanelState_ = BluetoothPanel::hidden;
    changed();
}

void BluetoothViewModel::stopScan() {
    isDevicePickerPresented_ = false;
    // Tested before the fields are cleared. With no scan and a hidden panel the service is left
    // alone.
    if (isScanning_ || scanPanelState_ != BluetoothPanel::hidden) devices_.stopDiscoveryScan();
    isScanning_ = false;
    scanPanelState_ = BluetoothPanel::hidden;
    changed();
}

void BluetoothViewModel::toggleScan() {
    if (isScanning_)
        finishScan();
    else
        startScan();
}

void BluetoothViewModel::startScan() {
    // Numbering restarts at 0 for each scan. All of this is reset before the service starts
    // scanning, so that a discovery the start brings is not wiped again.
    deviceDisplayOrder_.clear();
    nextDeviceDisplayOrder_ = 0;
    discoveredDevices_.clear();
    displayedDevices_.clear();
    scanPanelState_ = BluetoothPanel::scanning;
    isScanning_ = true;
    devices_.startDiscoveryScan();
    changed();
}

void BluetoothViewModel::finishScan() {
    devices_.stopDiscoveryScan();
    isScanning_ = false;
    scanPanelState_ = BluetoothPanel::results;
    // Shows the newest list directly, because in the results state releaseThrottled no longer
    // touches the rows and a list still held would be lost.
    updateDisplayedDevices(discoveredDevices_);
    changed();
}

void BluetoothViewModel::selectDevice(const BLEDevice& device) {
    // The device may have left the service's list meanwhile: the picker then stays as it is.
    if (!devices_.selectDevice(device.id)) return;
    saveConfiguration();
    devices_.stopDiscoveryScan();
    isDevicePickerPresented_ = false;
    isScanning_ = false;
    scanPanelState_ = BluetoothPanel::hidden;
    // monitoredDevice_ is not set here. It follows through observeFollowedDevice, which sorts the
    // rows again with the new device on top.
    updateDisplayedDevices(discoveredDevices_);
    changed();
}

void BluetoothViewModel::removeMonitoredDevice() {
    // The save stores what the service holds, so the device must be forgotten first. stopScan then
    // closes the picker and reports the change.
    devices_.forgetMonitoredDevice();
    saveConfiguration();
    stopScan();
}

void BluetoothViewModel::syncHasPassword() {
    hasPassword_ = settings_.unlockPassword().isPasswordStored();
    changed();
}

void BluetoothViewModel::assignDisplayOrder(const std::vector<BLEDevice>& devices) {
    for (const auto& device : devices) {
        // A device keeps its first number. If one list brings Watch and Lamp (0 and 1) and the
        // next Phone and Watch, Phone gets 2 and Watch stays at 0, above it.
        if (deviceDisplayOrder_.contains(device.id)) continue;
        deviceDisplayOrder_.emplace(device.id, nextDeviceDisplayOrder_++);
    }
}

void BluetoothViewModel::updateDisplayedDevices(const std::vector<BLEDevice>& devices) {
    // Numbers any new device first, so that the comparator below finds one for each row.
    assignDisplayOrder(devices);
    const auto order = [this](const BLEDevice& device) {
        const auto found = deviceDisplayOrder_.find(device.id);
        return found == deviceDisplayOrder_.end() ? std::numeric_limits<std::int64_t>::max() : found->second;
    };
    const auto monitored = monitoredDevice_ ? std::optional(monitoredDevice_->id) : std::nullopt;
    auto sorted = devices;
    std::stable_sort(sorted.begin(), sorted.end(), [&](const BLEDevice& a, const BLEDevice& b) {
        const bool aFirst = monitored && a.id == *monitored;
        const bool bFirst = monitored && b.id == *monitored;
        // The followed device goes before everything else, whatever its number: with Watch 0 and
        // Phone 1, following Phone gives Phone, Watch.
        if (aFirst != bFirst) return aFirst;
        const auto orderA = order(a);
        const auto orderB = order(b);
        if (orderA != orderB) return orderA < orderB;
        return bluetoothNameOrdersBefore(displayName(a), displayName(b));
    });
    displayedDevices_ = std::move(sorted);
}

std::string BluetoothViewModel::displayName(const BLEDevice& device) const {
    // The text is handed over as a callback, so the device decides whether it is needed and with
    // which prefix.
    return device.displayName(
        [this](const std::string& prefix) { return texts_.format("bluetooth.device.unknown", {prefix}); });
}

std::string BluetoothViewModel::deviceButtonTitle() const {
    return texts_(monitoredDevice_ ? "bluetooth.device.change" : "bluetooth.scan.start");
}

std::string BluetoothViewModel::scanStatusTitle() const {
    return texts_(isScanning_ ? "bluetooth.scan.scanning" : "bluetooth.scan.lastResults");
}

std::string BluetoothViewModel::scanCountText() const {
    // Counts the rows shown and not discoveredDevices_, so the number agrees with the list while
    // the throttle holds a newer one back.
    return texts_.format("bluetooth.scan.count", {static_cast<std::int64_t>(displayedDevices_.size())});
}

std::string BluetoothViewModel::bluetoothStateText() const {
    using State = platform::BluetoothCentralState;
    switch (bluetoothState_) {
        case State::unsupported: return texts_("bluetooth.state.unsupported");
        case State::unauthorized: return texts_("bluetooth.state.unauthorized");
        case State::poweredOff: return texts_("bluetooth.state.off");
        case State::poweredOn: return texts_("bluetooth.state.on");
        case State::unknown:
        case State::resetting: break;
    }
    // An unknown and a resetting radio share this text.
    return texts_("bluetooth.state.unknown");
}

}  // namespace orvanta
