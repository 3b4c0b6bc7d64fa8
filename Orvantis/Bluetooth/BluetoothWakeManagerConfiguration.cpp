// The stored settings in and out of the live manager.
#include "Orvantis/Bluetooth/BluetoothWakeManager.hpp"

#include <algorithm>

namespace orvanta {

// Monitoring and the picker scan stop before any setting changes, and monitoring starts again only
// at the end. The result says whether monitoring is to resume once the user has chosen a device
// again; it is false when no new choice is needed.
bool BluetoothWakeManager::applyBluetoothConfiguration(const BluetoothWakeConfiguration& configuration) {
    stopMonitoring();
    stopDiscoveryScan();
    discoveredDevices = std::vector<BLEDevice>{};

    // A stored near threshold of 1 means "the away threshold serves for both".
    std::int64_t near = configuration.unlockRSSI == 1 ? configuration.lockRSSI : configuration.unlockRSSI;
    near = std::min<std::int64_t>(std::max<std::int64_t>(near, -100), -30);
    unlockRSSI = near;
    // The away threshold is capped at the near one, so it is never the stronger of the two. Stored
    // values of 1 and -80 give -80 for both; -60 near with -50 away gives -60 for both.
    lockRSSI = std::min<std::int64_t>(std::max<std::int64_t>(configuration.lockRSSI, -100), near);

    proximityTimeout = static_cast<double>(configuration.proximityTimeout);
    signalLostTimeout = static_cast<double>(configuration.signalLostTimeout);
    setWakeOnProximity(configuration.wakeOnProximity);
    lockOnAway = configuration.lockOnAway;
    passiveMode_ = configuration.passiveMode;
    pauseMediaOnLock = configuration.pauseMediaOnLock;

    // Stays empty unless the stored device was confirmed and has an id, so an unconfirmed device
    // is not followed.
    std::optional<base::Uuid> restored;
    if (configuration.monitoredDeviceConfirmed.value_or(false) && configuration.monitoredDeviceUUID)
        restored = base::Uuid::parse(*configuration.monitoredDeviceUUID);
    if (restored) {
        monitoredDevice = BLEDevice{.id = *restored,
                                    .name = configuration.monitoredDeviceName.value_or(""),
                                    .macAddress = std::nullopt,
                                    .lastRSSI = 0,
                                    .lastSeen = clock_.wallTime(),
                                    .isMonitored = true};
    } else {
        monitoredDevice = std::nullopt;
    }
    const bool reselect = configuration.needsDeviceReselection();
    if (requiresDeviceReselection.get() != reselect) requiresDeviceReselection = reselect;
    // Without a restored device auto-unlock is switched off, whatever was stored.
    setAutoUnlock(restored ? configuration.autoUnlock : false);

    const bool target = configuration.enabled && !reselect;
    // When the manager is already enabled, setEnabled is not called, so the monitoring stopped at
    // the top has to be resumed explicitly.
    if (isEnabled_.get() == target) {
        if (target) resumeMonitoring();
    } else {
        setEnabled(target);
    }

    // If enabled is true, a new choice is needed and no resume value is stored, the manager stays
    // off for now but the result is true. selectDevice later reads it to switch monitoring on.
    const bool result =
        reselect ? configuration.resumeMonitoringAfterReselection.value_or(configuration.enabled) : false;
    resumeMonitoringAfterReselection_ = result;
    return result;
}

// The near threshold is written as it is in use: a stored 1 with an away value of -80 comes back
// as -80.
BluetoothWakeConfiguration BluetoothWakeManager::makeConfiguration() const {
    BluetoothWakeConfiguration record;
    record.enabled = isEnabled_.get();
    if (const auto& device = monitoredDevice.get()) {
        record.monitoredDeviceUUID = device->id.upperText();
        record.monitoredDeviceName = device->name;
        record.monitoredDeviceConfirmed = true;
    }
    // The resume flag is written only while a new choice is pending, since it has no meaning
    // otherwise.
    if (requiresDeviceReselection.get()) {
        record.deviceReselectionRequired = true;
        record.resumeMonitoringAfterReselection = resumeMonitoringAfterReselection_;
    }
    record.unlockRSSI = unlockRSSI;
    record.lockRSSI = lockRSSI;
    // The cast drops fractions, so 2.5 is stored as 2.
    record.proximityTimeout = static_cast<std::int64_t>(proximityTimeout);
    record.signalLostTimeout = static_cast<std::int64_t>(signalLostTimeout);
    record.wakeOnProximity = wakeOnProximity_;
    record.lockOnAway = lockOnAway;
    record.autoUnlock = monitoredDevice.get() ? autoUnlock_.get() : false;
    record.passiveMode = passiveMode_;
    record.pauseMediaOnLock = pauseMediaOnLock;
    return record;
}

BluetoothProximitySettings::Tuning BluetoothWakeManager::tuning() const {
    return Tuning{.unlockRSSI = unlockRSSI,
                  .lockRSSI = lockRSSI,
                  .proximityTimeout = proximityTimeout,
                  .signalLostTimeout = signalLostTimeout,
                  .lockOnAway = lockOnAway,
                  .pauseMediaOnLock = pauseMediaOnLock};
}

// Values are taken as they come, without the limits of applyBluetoothConfiguration, so the caller
// answers for their range and for keeping the away threshold no higher than the near one.
void BluetoothWakeManager::setTuning(const Tuning& tuning) {
    unlockRSSI = tuning.unlockRSSI;
    lockRSSI = tuning.lockRSSI;
    proximityTimeout = tuning.proximityTimeout;
    signalLostTimeout = tuning.signalLostTimeout;
    lockOnAway = tuning.lockOnAway;
    pauseMediaOnLock = tuning.pauseMediaOnLock;
}

}  // namespace orvanta
