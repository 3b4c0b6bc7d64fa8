// The device picker: its scan, the list of nearby devices and the choice of the device to follow.
#include "Orvantis/Bluetooth/BluetoothWakeManager.hpp"

#include <algorithm>

namespace orvanta {

// Created on first use. Ids whose time has run out come back through removeExpiredDevices.
BluetoothDiscoveryExpiry& BluetoothWakeManager::discoveryExpiry() {
    if (!discoveryExpiry_) {
        discoveryExpiry_ = std::make_unique<BluetoothDiscoveryExpiry>(
            clock_, [this](std::vector<base::Uuid> ids) { removeExpiredDevices(ids); });
    }
    return *discoveryExpiry_;
}

// Samples of devices already listed are gathered here and return as one batch to
// applyDiscoveryBatch, so the list is not published anew for each sample.
BluetoothDiscoveryUpdates& BluetoothWakeManager::discoveryUpdates() {
    if (!discoveryUpdates_) {
        discoveryUpdates_ = std::make_unique<BluetoothDiscoveryUpdates>(
            clock_,
            [this](BluetoothDiscoveryUpdates::Batch batch) { applyDiscoveryBatch(std::move(batch)); });
    }
    return *discoveryUpdates_;
}

void BluetoothWakeManager::startDiscoveryScan() {
    scanMode_ = true;
    // Both helpers are reset before the list is emptied, so that nothing left from an earlier scan
    // acts on the new list.
    discoveryExpiry().reset();
    discoveryUpdates().reset();
    discoveredDevices = std::vector<BLEDevice>{};
    updateScanning();
}

void BluetoothWakeManager::stopDiscoveryScan() {
    // Cleared first, so that samples or batches still arriving are ignored. The found devices stay
    // listed, and selectDevice can still pick one after the scan has ended.
    scanMode_ = false;
    discoveryExpiry().reset();
    discoveryUpdates().reset();
    pendingScan_ = false;
    if (isScanning.get()) isScanning = false;
    // Picker and monitoring share the radio: with a device to follow, updateScanning decides how
    // scanning goes on. Otherwise the scan is stopped, unless activeModeTimer_ is still pending.
    if (isEnabled_.get() && monitoredUUID_) {
        updateScanning();
    } else if (!activeModeTimer_.isPending() && central_) {
        central_->stopScan();
    }
}

void BluetoothWakeManager::recordPickerDiscovery(const base::Uuid& id, std::int64_t rssi,
                                                 std::optional<std::string> name) {
    if (!scanMode_) return;
    const auto& devices = discoveredDevices.get();
    const bool listed =
        std::any_of(devices.begin(), devices.end(), [&](const BLEDevice& d) { return d.id == id; });
    // The threshold further down applies only to newcomers. If it were -80, a new device at -85
    // would be ignored, while a listed one at -85 would stay and have its expiry scheduled again.
    if (listed) {
        discoveryExpiry().schedule(id, signalLostTimeout);
        discoveryUpdates().record(id, rssi, std::move(name));
        return;
    }
    if (rssi < thresholdRSSI) return;
    // The list is changed in a copy and assigned whole, so observers do not see it half built.
    auto updated = devices;
    updated.push_back(BLEDevice{.id = id,
                                .name = name.value_or(""),
                                .macAddress = std::nullopt,
                                .lastRSSI = rssi,
                                .lastSeen = clock_.wallTime(),
                                .isMonitored = false});
    discoveredDevices = std::move(updated);
    discoveryExpiry().schedule(id, signalLostTimeout);
}

void BluetoothWakeManager::applyDiscoveryBatch(BluetoothDiscoveryUpdates::Batch samples) {
    if (!scanMode_) return;
    auto devices = discoveredDevices.get();
    bool changed = false;
    for (auto& device : devices) {
        auto sample = samples.find(device.id);
        if (sample == samples.end()) continue;
        const auto& [rssi, name] = sample->second;
        // An unchanged sample leaves lastSeen alone too. For a device listed at -60, a nameless
        // sample of -60 is skipped, while one of -62 updates the signal and keeps the known name.
        if (rssi == device.lastRSSI && (!name || *name == device.name)) continue;
        device.lastRSSI = rssi;
        device.lastSeen = clock_.wallTime();
        // An empty name does not replace one already known.
        if (name && !name->empty()) device.name = *name;
        changed = true;
    }
    // A batch that brings nothing new is not published.
    if (changed) discoveredDevices = std::move(devices);
}

void BluetoothWakeManager::removeExpiredDevices(const std::vector<base::Uuid>& ids) {
    auto devices = discoveredDevices.get();
    // Ids that are no longer listed match nothing and do no harm.
    std::erase_if(devices, [&](const BLEDevice& device) {
        return std::find(ids.begin(), ids.end(), device.id) != ids.end();
    });
    discoveredDevices = std::move(devices);
}

bool BluetoothWakeManager::selectDevice(const base::Uuid& id) {
    const auto& devices = discoveredDevices.get();
    auto found = std::find_if(devices.begin(), devices.end(), [&](const BLEDevice& d) { return d.id == id; });
    // An id that is not in the list is refused before anything has been changed.
    if (found == devices.end()) return false;
    // Copied, so the steps below do not depend on an iterator into the published list.
    auto device = *found;
    // Has to be read before the two flags are cleared below.
    const bool shouldResume = requiresDeviceReselection.get() && resumeMonitoringAfterReselection_;
    // Auto-unlock was agreed for one device only: a different device starts without it.
    if (requiresDeviceReselection.get() || !monitoredDevice.get() || monitoredDevice.get()->id != id)
        setAutoUnlock(false);
    device.isMonitored = true;
    monitoredDevice = device;
    if (requiresDeviceReselection.get()) requiresDeviceReselection = false;
    resumeMonitoringAfterReselection_ = false;
    // An enabled manager moves to the new device at once. A disabled one is switched on only if
    // monitoring had been waiting for this choice.
    if (isEnabled_.get())
        startMonitoring(id);
    else if (shouldResume)
        setEnabled(true);
    return true;
}

void BluetoothWakeManager::forgetMonitoredDevice() {
    stopMonitoring();
    monitoredDevice = std::nullopt;
    setAutoUnlock(false);
    // While the picker is open its scan must go on; otherwise stopDiscoveryScan also takes care of
    // stopping the radio.
    if (!scanMode_) stopDiscoveryScan();
}

// Here and in the observers below, the caller chooses the executor and receives the subscription,
// which the manager does not keep.
base::Subscription BluetoothWakeManager::observeRadioState(
    boost::asio::any_io_executor executor,
    std::function<void(const platform::BluetoothCentralState&)> observer) {
    return bluetoothState.subscribe(std::move(executor), std::move(observer));
}

base::Subscription BluetoothWakeManager::observeScanning(boost::asio::any_io_executor executor,
                                                         std::function<void(const bool&)> observer) {
    return isScanning.subscribe(std::move(executor), std::move(observer));
}

base::Subscription BluetoothWakeManager::observeFoundDevices(
    boost::asio::any_io_executor executor, std::function<void(const std::vector<BLEDevice>&)> observer) {
    return discoveredDevices.subscribe(std::move(executor), std::move(observer));
}

base::Subscription BluetoothWakeManager::observeFollowedDevice(
    boost::asio::any_io_executor executor, std::function<void(const std::optional<BLEDevice>&)> observer) {
    return monitoredDevice.subscribe(std::move(executor), std::move(observer));
}

base::Subscription BluetoothWakeManager::observeReselection(boost::asio::any_io_executor executor,
                                                            std::function<void(const bool&)> observer) {
    return requiresDeviceReselection.subscribe(std::move(executor), std::move(observer));
}

base::Subscription BluetoothWakeManager::observeFollowedSignal(
    boost::asio::any_io_executor executor, std::function<void(const std::int64_t&)> observer) {
    return currentRSSI.subscribe(std::move(executor), std::move(observer));
}

base::Subscription BluetoothWakeManager::observeNear(boost::asio::any_io_executor executor,
                                                     std::function<void(const bool&)> observer) {
    return presence.subscribe(std::move(executor), std::move(observer));
}

}  // namespace orvanta
