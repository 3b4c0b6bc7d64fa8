// The radio side of proximity: the central, the scanning rule, monitoring, connections with their
// reads, and the presence decision from the signal samples.
#include "Orvantis/Bluetooth/BluetoothWakeManager.hpp"

#include <algorithm>
#include <numeric>

namespace orvanta {

using platform::BluetoothCentralState;
using platform::PeripheralConnectionState;

BluetoothWakeManager::BluetoothWakeManager(Collaborators collaborators)
    : clock_(collaborators.clock),
      radio_(collaborators.radio),
      system_(collaborators.system),
      passwordManager_(std::move(collaborators.passwordManager)),
      media_(collaborators.media),
      sleepMonitor_(collaborators.sleepMonitor),
      wakeTimer_(clock_),
      systemWakeWorkItem_(clock_),
      proximityTimer_(clock_),
      signalTimer_(clock_),
      activeModeTimer_(clock_),
      connectionTimer_(clock_) {
    setupObservers();
}

std::vector<base::Subscription> BluetoothWakeManager::observeStatus(boost::asio::any_io_executor executor,
                                                                    std::function<void()> changed) {
    const auto heard = [changed = std::move(changed)](const auto&) { changed(); };
    std::vector<base::Subscription> subscriptions;
    subscriptions.push_back(observeEnabled(executor, heard));
    subscriptions.push_back(monitoredDevice.subscribe(executor, heard));
    subscriptions.push_back(currentRSSI.subscribe(executor, heard));
    subscriptions.push_back(presence.subscribe(executor, heard));
    return subscriptions;
}

// Teardown goes from the sources of events inwards: first the observers, then the unlock attempt,
// which its coordinator cancels when destroyed, and the central last, while the members its
// callbacks use still exist.
BluetoothWakeManager::~BluetoothWakeManager() {
    screenEvents_.reset();
    sleepEvents_.reset();
    unlockNotificationTask_.cancel();
    unlockCoordinator_.reset();
    // An attempt called off here never gets to clear what it typed.
    system_.clearUnsubmittedTyping();
    central_.reset();
}

// The weak token covers only the manager's destruction. Stopping or switching devices does not
// call the action off, so the action must look at the current state when it runs.
void BluetoothWakeManager::later(double seconds, std::function<void()> action) {
    clock_.loop().callAfter(seconds, [weak = Weak(lifetime_), action = std::move(action)] {
        if (!weak.expired()) action();
    });
}

// Returns a borrowed pointer, or null after publishing the refusal when Bluetooth access is
// restricted or denied. Authorization is asked only while there is no central; any other answer
// goes on to make one.
platform::BluetoothCentral* BluetoothWakeManager::ensureCentralManager() {
    if (central_) return central_.get();
    const auto authorization = radio_.authorization();
    if (authorization == platform::BluetoothAuthorization::restricted ||
        authorization == platform::BluetoothAuthorization::denied) {
        bluetoothState = BluetoothCentralState::unauthorized;
        return nullptr;
    }
    central_ = radio_.makeCentral(*this);
    return central_.get();
}

// isEnabledDidSet() runs even when the value stays the same, because while a reselection is due it
// must note the request before it looks for a change.
void BluetoothWakeManager::setEnabled(bool enabled) {
    const bool old = isEnabled_.get();
    if (old != enabled) isEnabled_ = enabled;
    isEnabledDidSet(old);
}

void BluetoothWakeManager::isEnabledDidSet(bool oldValue) {
    if (requiresDeviceReselection.get()) resumeMonitoringAfterReselection_ = isEnabled_.get();
    if (oldValue == isEnabled_.get()) return;
    if (isEnabled_.get()) {
        resumeMonitoring();
    } else {
        stopMonitoring();
        stopDiscoveryScan();
    }
}

void BluetoothWakeManager::setAutoUnlock(bool value) {
    if (autoUnlock_.get() != value) autoUnlock_ = value;
    if (!value) cancelPendingUnlock();
}

void BluetoothWakeManager::setWakeOnProximity(bool value) {
    wakeOnProximity_ = value;
    if (!value) wakeTimer_.cancel();
}

// Brings the scan in line with the current state. With no picker scan and no followed device it
// returns at once and touches neither the radio nor isScanning.
void BluetoothWakeManager::updateScanning() {
    if (!scanMode_ && (!isEnabled_.get() || !monitoredUUID_)) return;
    auto* central = ensureCentralManager();
    if (!central) {
        pendingScan_ = false;
        isScanning = false;
        return;
    }
    if (central->state() != BluetoothCentralState::poweredOn) {
        pendingScan_ = true;
        return;
    }
    pendingScan_ = false;
    // A connected device keeps being scanned for until reads over the link work; on a radio whose
    // readings come from advertisements alone, for as long as a device is followed, or no fresh
    // sample would arrive and a phone that left would never count as away.
    const bool connected = monitoredPeripheral_ && central->connectionState(*monitoredPeripheral_) ==
                                                       PeripheralConnectionState::connected;
    const bool followed = isEnabled_.get() && monitoredUUID_;
    // The scan stops only with no picker scan, passive mode off, the device connected and the read
    // timer running, on a radio that reads signal over the link. Connected but without a
    // successful read yet, the timer is idle and scanning goes on.
    if (scanMode_ || passiveMode_ || !connected || !activeModeTimer_.isPending() ||
        (followed && central->readsSignalFromAdvertisements())) {
        if (!central->isScanning()) central->scanForAllServices();
        isScanning = true;
    } else {
        central->stopScan();
        isScanning = false;
    }
}

void BluetoothWakeManager::resumeMonitoring() {
    if (!ensureCentralManager()) return;
    if (monitoredDevice.get()) startMonitoring(monitoredDevice.get()->id);
}

// The id is copied only after stopMonitoring() has emptied monitoredUUID_, so it must not refer to
// that member. A reference into monitoredDevice works, as the stop does not assign it.
void BluetoothWakeManager::startMonitoring(const base::Uuid& id) {
    stopMonitoring();
    monitoredUUID_ = id;
    // The device counts as near until the signal says otherwise, without being confirmed.
    presence = true;
    // The countdown starts before any sample: a device that is never heard is treated as lost
    // after signalLostTimeout, 60 seconds by default.
    restartSignalTimer();
    updateScanning();
}

// Forgets what was learned about the device but not monitoredDevice, so resumeMonitoring() can
// start again. Presence drops here without handleDeviceAway(), because the device did not leave.
void BluetoothWakeManager::stopMonitoring() {
    confirmedProximity_ = false;
    cancelPendingUnlock();
    if (monitoredPeripheral_ && central_) central_->cancelConnection(*monitoredPeripheral_);
    monitoredUUID_.reset();
    monitoredPeripheral_.reset();
    // Reset before currentRSSI is zeroed: a deferred publication would otherwise write an old
    // value over the 0.
    rssiPublisher().reset();
    latestRSSIs_.clear();
    if (presence.get()) presence = false;
    if (currentRSSI.get() != 0) currentRSSI = 0;
    setActiveMode(false);
    mediaCycle_ = base::Uuid::random();
    unlockNotificationTask_.cancel();
    needsPasswordCleanup_ = false;
    wasPlayingBeforeLock_ = false;
    isResumingMedia_ = false;
    proximityTimer_.cancel();
    signalTimer_.cancel();
    activeModeTimer_.cancel();
    connectionTimer_.cancel();
}

void BluetoothWakeManager::setPassiveMode(bool value) {
    if (passiveMode_ == value) return;
    // Set before the connection is dropped, so that peripheralDisconnected() sees passive mode and
    // plans no reconnect.
    passiveMode_ = value;
    if (value) {
        activeModeTimer_.cancel();
        connectionTimer_.cancel();
        setActiveMode(false);
        if (monitoredPeripheral_ && central_) central_->cancelConnection(*monitoredPeripheral_);
    }
    updateScanning();
}

void BluetoothWakeManager::setActiveMode(bool value) {
    if (isActiveMode.get() != value) isActiveMode = value;
}

// Built on first use. With the 0.25 second interval, after a publication at uptime 10.00, new
// values offered at 10.10 and 10.20 wait, and only the second goes out, at 10.25.
BluetoothRSSIPublisher<std::int64_t>& BluetoothWakeManager::rssiPublisher() {
    if (!rssiPublisher_) {
        rssiPublisher_ = std::make_unique<BluetoothRSSIPublisher<std::int64_t>>(
            clock_, rssiPublishInterval, [this](std::int64_t value) { publishCurrentRSSI(value); });
    }
    return *rssiPublisher_;
}

void BluetoothWakeManager::publishCurrentRSSI(std::int64_t value) {
    if (currentRSSI.get() != value) currentRSSI = value;
}

void BluetoothWakeManager::discovered(const platform::BluetoothAdvertisement& advertisement) {
    if (advertisement.rssi == noReading) return;
    if (monitoredUUID_ && *monitoredUUID_ == advertisement.peripheral) {
        // startMonitoring() leaves this empty; hearing the device fills it in, and connecting and
        // reading need it.
        if (!monitoredPeripheral_) monitoredPeripheral_ = advertisement.peripheral;
        // Reads over the connection drive the decision while they work, at their own pace.
        if (!activeModeTimer_.isPending()) {
            handleRSSI(advertisement.rssi);
            if (!passiveMode_) readOrConnectMonitoredPeripheral();
        }
    }
    if (!scanMode_) return;
    const auto& services = advertisement.serviceUUIDs;
    if (std::find(services.begin(), services.end(), exposureNotification) != services.end()) return;
    auto name = advertisement.peripheralName ? advertisement.peripheralName : advertisement.localName;
    const auto id = advertisement.peripheral;
    const auto rssi = std::min<std::int64_t>(advertisement.rssi, 0);
    clock_.loop().post([this, weak = Weak(lifetime_), id, rssi, name = std::move(name)]() mutable {
        if (!weak.expired()) recordPickerDiscovery(id, rssi, std::move(name));
    });
}

// Moves the link one step on: reads when connected, connects when disconnected, and waits while a
// change is under way. Advertisements repeat this call, and since a connecting link is left alone,
// they do not restart the time limit.
void BluetoothWakeManager::readOrConnectMonitoredPeripheral() {
    if (!monitoredPeripheral_ || !central_) return;
    switch (central_->connectionState(*monitoredPeripheral_)) {
        case PeripheralConnectionState::connected: central_->readRSSI(*monitoredPeripheral_); break;
        case PeripheralConnectionState::disconnected:
            central_->connect(*monitoredPeripheral_);
            connectionTimer_.schedule(connectionLimit, [this] {
                if (!monitoredPeripheral_ || !central_) return;
                if (central_->connectionState(*monitoredPeripheral_) == PeripheralConnectionState::connecting)
                    central_->cancelConnection(*monitoredPeripheral_);
            });
            break;
        case PeripheralConnectionState::connecting:
        case PeripheralConnectionState::disconnecting: break;
    }
}

// This first read is what leads to active mode: its answer reaches rssiRead(), which starts the
// read timer.
void BluetoothWakeManager::peripheralConnected(const base::Uuid& peripheral) {
    if (monitoredPeripheral_ != peripheral || passiveMode_) return;
    connectionTimer_.cancel();
    central_->readRSSI(peripheral);
}

void BluetoothWakeManager::peripheralConnectFailed(const base::Uuid& peripheral) {
    if (monitoredPeripheral_ == peripheral) connectionTimer_.cancel();
}

void BluetoothWakeManager::peripheralDisconnected(const base::Uuid& peripheral) {
    if (monitoredPeripheral_ != peripheral) return;
    connectionTimer_.cancel();
    if (isEnabled_.get() && !passiveMode_)
        later(reconnectDelay, [this] { readOrConnectMonitoredPeripheral(); });
}

void BluetoothWakeManager::rssiRead(const base::Uuid& peripheral, std::optional<std::int64_t> rssi) {
    if (monitoredPeripheral_ != peripheral || !rssi || *rssi == noReading) return;
    handleRSSI(*rssi);
    // Failed and empty reads return above without moving this time, so a link that is up but
    // silent still reaches readSilenceLimit.
    lastReadAt_ = clock_.uptime();
    if (activeModeTimer_.isPending() || passiveMode_) return;
    // Reads over the link now replace the scan, unless the picker needs it or the radio takes its
    // signal from advertisements.
    if (!scanMode_ && central_ && !central_->readsSignalFromAdvertisements()) {
        central_->stopScan();
        isScanning = false;
    }
    activeModeTimer_.schedule(readInterval, readInterval, [this] { activeModeTick(); });
    setActiveMode(true);
}

// Runs every 2 seconds. With the last reading at uptime 100, the tick at 110 still asks, as 10 is
// not above the limit, and the one at 112 gives up and goes back to scanning.
void BluetoothWakeManager::activeModeTick() {
    if (clock_.uptime() - lastReadAt_ > readSilenceLimit) return leaveActiveMode();
    if (!monitoredPeripheral_ || !central_) return;
    if (central_->connectionState(*monitoredPeripheral_) == PeripheralConnectionState::connected)
        central_->readRSSI(*monitoredPeripheral_);
    else
        readOrConnectMonitoredPeripheral();
}

void BluetoothWakeManager::leaveActiveMode() {
    if (monitoredPeripheral_ && central_) central_->cancelConnection(*monitoredPeripheral_);
    activeModeTimer_.cancel();
    setActiveMode(false);
    updateScanning();
}

void BluetoothWakeManager::servicesModified(const base::Uuid& peripheral) {
    if (central_) central_->readDeviceInformation(peripheral);
}

void BluetoothWakeManager::deviceInformationRead(const base::Uuid& peripheral, const std::string&,
                                                 const std::string&) {
    // The values change nothing; a device we do not follow is not kept connected.
    if (monitoredPeripheral_ != peripheral && central_) central_->cancelConnection(peripheral);
}

std::int64_t BluetoothWakeManager::smoothedRSSI(std::int64_t raw) {
    if (latestRSSIs_.size() >= latestN) latestRSSIs_.pop_front();
    latestRSSIs_.push_back(raw);
    // Summed as a double: dividing a negative signed sum by the unsigned size could turn it into a
    // huge positive number. The cast then cuts toward zero, so -81 four times and -80 once, -80.8
    // on average, gives -80.
    const double sum = std::accumulate(latestRSSIs_.begin(), latestRSSIs_.end(), 0.0);
    return static_cast<std::int64_t>(sum / static_cast<double>(latestRSSIs_.size()));
}

// With the default limits a single -58 counts as near at once and a -70 does not, while a smoothed
// -70 also cancels an away countdown: between the limits the last decision stands.
void BluetoothWakeManager::handleRSSI(std::int64_t rssi) {
    if (!isEnabled_.get() || rssi == noReading || systemSleep_) return;
    const std::int64_t raw = std::min<std::int64_t>(rssi, 0);
    // Near is decided on the single sample, away on the smoothed signal.
    if (raw >= unlockRSSI) {
        // Already counted as near, perhaps only by assumption since startMonitoring(): the sample
        // confirms it, and handleDeviceNear() does not run.
        if (presence.get()) {
            const bool wasConfirmed = confirmedProximity_;
            confirmedProximity_ = true;
            if (!wasConfirmed) resumeMediaIfPaused();
            if (unlockPendingAfterWake_) {
                unlockPendingAfterWake_ = false;
                unlockCoordinator().attemptUnlock(true);
            }
        } else {
            confirmedProximity_ = true;
            presence = true;
            unlockPendingAfterWake_ = false;
            // Old weak samples would drag the mean down: four of -90 and a new -55 average -83,
            // below the default lockRSSI, and the device just found near would start the away
            // countdown.
            latestRSSIs_.clear();
            handleDeviceNear();
        }
    }
    const auto smoothed = smoothedRSSI(raw);
    rssiPublisher().publish(smoothed);
    setActiveMode(activeModeTimer_.isPending());
    if (smoothed < lockRSSI) {
        // A running countdown is not restarted by further weak samples, so it measures from the
        // first one; a smoothed value back at lockRSSI or above ends it.
        if (presence.get() && !proximityTimer_.isPending())
            proximityTimer_.schedule(proximityTimeout, [this] { proximityTimeoutFired(); });
    } else {
        proximityTimer_.cancel();
    }
    restartSignalTimer();
}

void BluetoothWakeManager::restartSignalTimer() {
    signalTimer_.schedule(signalLostTimeout, [this] { signalLost(); });
}

void BluetoothWakeManager::proximityTimeoutFired() {
    presence = false;
    handleDeviceAway("away");
}

// The published signal is cleared in any case, but the away action runs only if the device still
// counted as near, so one that already left by the proximity timeout is not handled twice.
void BluetoothWakeManager::signalLost() {
    rssiPublisher().reset();
    if (currentRSSI.get() != 0) currentRSSI = 0;
    setActiveMode(false);
    if (presence.get()) {
        presence = false;
        handleDeviceAway("lost");
    }
}

// In any state but on, no readings back the nearness any more, so the confirmation and a pending
// unlock are dropped before the new state is published.
void BluetoothWakeManager::centralStateChanged(BluetoothCentralState state) {
    if (state != BluetoothCentralState::poweredOn) {
        confirmedProximity_ = false;
        cancelPendingUnlock();
    }
    bluetoothState = state;
    switch (state) {
        case BluetoothCentralState::unauthorized:
            pendingScan_ = false;
            isScanning = false;
            break;
        case BluetoothCentralState::poweredOff:
            // No away action: the radio went off, the device did not leave.
            if (presence.get()) presence = false;
            isScanning = false;
            signalTimer_.cancel();
            break;
        case BluetoothCentralState::poweredOn:
            // Takes up a scan put off in updateScanning(), a picker scan, or monitoring whose read
            // timer is idle.
            if (pendingScan_ || scanMode_ || (isEnabled_.get() && !activeModeTimer_.isPending()))
                updateScanning();
            break;
        default: break;
    }
}

}  // namespace orvanta
