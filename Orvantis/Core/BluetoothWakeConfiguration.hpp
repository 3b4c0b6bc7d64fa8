#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Base/Json.hpp"

namespace orvanta {

// The stored form of every proximity lock and unlock setting, kept under "bluetoothWake" in the
// configuration file. Fields without a value are written as no key at all.
struct BluetoothWakeConfiguration {
    bool enabled = false;
    std::optional<std::string> monitoredDeviceUUID;
    std::optional<std::string> monitoredDeviceName;
    std::optional<bool> monitoredDeviceConfirmed;
    std::optional<bool> deviceReselectionRequired;
    std::optional<bool> resumeMonitoringAfterReselection;
    std::int64_t unlockRSSI = -60;
    std::int64_t lockRSSI = -80;
    std::int64_t proximityTimeout = 5;
    std::int64_t signalLostTimeout = 60;
    bool wakeOnProximity = true;
    bool lockOnAway = true;
    bool autoUnlock = false;
    bool passiveMode = false;
    bool pauseMediaOnLock = false;

    // A stored device is trusted only when it was confirmed in the picker under a readable
    // identifier; any other trace of a device (or auto-unlock without one) asks the user to pick
    // the device again.
    bool needsDeviceReselection() const;

    base::Json toJson() const;
    // Required keys must be present, non-null and of their type; the optional ones may be
    // absent or null.
    static base::JsonResult<BluetoothWakeConfiguration> fromJson(const base::Json& value);

    bool operator==(const BluetoothWakeConfiguration&) const = default;
};

}  // namespace orvanta
