/*
 * Stores the proximity settings as a flat JSON object and decides whether the user must pick the
 * monitored device again. Writing and reading share the same keys: plain fields are written every
 * time and demanded on reading, while optional ones may be missing on both sides. The reselection
 * check only reads the fields and changes nothing.
 */
#include "Orvantis/Core/BluetoothWakeConfiguration.hpp"

#include "Base/Uuid.hpp"

namespace orvanta {

// With a confirmed device whose UUID is "abc", the parse fails and the mere presence of the UUID
// then gives true. With no flag and no trace of a device, auto-unlock alone decides.
bool BluetoothWakeConfiguration::needsDeviceReselection() const {
    // A confirmed, parsable identifier wins even while deviceReselectionRequired is set; a missing
    // confirmation counts as false.
    if (monitoredDeviceConfirmed.value_or(false) && monitoredDeviceUUID &&
        base::Uuid::parse(*monitoredDeviceUUID)) {
        return false;
    }
    if (deviceReselectionRequired.value_or(false) || monitoredDeviceUUID || monitoredDeviceName) return true;
    return autoUnlock;
}

base::Json BluetoothWakeConfiguration::toJson() const {
    base::Json object = base::Json::object();
    object["enabled"] = enabled;
    base::putOptional(object, "monitoredDeviceUUID", monitoredDeviceUUID);
    base::putOptional(object, "monitoredDeviceName", monitoredDeviceName);
    base::putOptional(object, "monitoredDeviceConfirmed", monitoredDeviceConfirmed);
    base::putOptional(object, "deviceReselectionRequired", deviceReselectionRequired);
    base::putOptional(object, "resumeMonitoringAfterReselection", resumeMonitoringAfterReselection);
    // fromJson demands the keys from here on, so leaving one out would make the saved record fail
    // on its next read.
    object["unlockRSSI"] = unlockRSSI;
    object["lockRSSI"] = lockRSSI;
    object["proximityTimeout"] = proximityTimeout;
    object["signalLostTimeout"] = signalLostTimeout;
    object["wakeOnProximity"] = wakeOnProximity;
    object["lockOnAway"] = lockOnAway;
    object["autoUnlock"] = autoUnlock;
    object["passiveMode"] = passiveMode;
    object["pauseMediaOnLock"] = pauseMediaOnLock;
    return object;
}

base::JsonResult<BluetoothWakeConfiguration> BluetoothWakeConfiguration::fromJson(const base::Json& value) {
    base::JsonReader reader(value, "bluetoothWake");
    BluetoothWakeConfiguration record;
    // A missing required key fails the record instead of keeping the struct's default: a file
    // without unlockRSSI does not read as -60. A new key added as required would likewise reject
    // records written without it.
    record.enabled = reader.boolean("enabled");
    record.monitoredDeviceUUID = reader.optionalString("monitoredDeviceUUID");
    record.monitoredDeviceName = reader.optionalString("monitoredDeviceName");
    record.monitoredDeviceConfirmed = reader.optionalBoolean("monitoredDeviceConfirmed");
    record.deviceReselectionRequired = reader.optionalBoolean("deviceReselectionRequired");
    record.resumeMonitoringAfterReselection = reader.optionalBoolean("resumeMonitoringAfterReselection");
    record.unlockRSSI = reader.int64("unlockRSSI");
    record.lockRSSI = reader.int64("lockRSSI");
    record.proximityTimeout = reader.int64("proximityTimeout");
    record.signalLostTimeout = reader.int64("signalLostTimeout");
    record.wakeOnProximity = reader.boolean("wakeOnProximity");
    record.lockOnAway = reader.boolean("lockOnAway");
    record.autoUnlock = reader.boolean("autoUnlock");
    record.passiveMode = reader.boolean("passiveMode");
    record.pauseMediaOnLock = reader.boolean("pauseMediaOnLock");
    return reader.finish(std::move(record));
}

}  // namespace orvanta
