/*
 * Turns a device record into what the picker shows, a name and a signal grade, and converts it to
 * and from JSON. The grade is a number that signalLevelTextKey maps to a text key.
 */
#include "Orvantis/Bluetooth/BLEDevice.hpp"

namespace orvanta {

std::string BLEDevice::displayName(
    const std::function<std::string(const std::string&)>& unknownDevice) const {
    if (!name.empty()) return name;
    return unknownDevice(id.upperText().substr(0, 8));
}

int BLEDevice::signalLevel() const {
    // Must come first, since a positive reading would otherwise pass the -50 test and grade as
    // excellent. Below it the first limit reached wins: -65 misses -60 but reaches -70, giving 2.
    if (lastRSSI > 0) return 4;
    if (lastRSSI >= -50) return 0;
    if (lastRSSI >= -60) return 1;
    if (lastRSSI >= -70) return 2;
    if (lastRSSI >= -80) return 3;
    return 4;
}

std::string_view BLEDevice::signalLevelTextKey(int level) {
    switch (level) {
        case 0: return "bluetooth.signal.excellent";
        case 1: return "bluetooth.signal.good";
        case 2: return "bluetooth.signal.fair";
        case 3: return "bluetooth.signal.weak";
        default: return "bluetooth.signal.veryWeak";
    }
}

// The keys and value types must stay in step with fromJson, which reads the same six fields back.
base::Json BLEDevice::toJson() const {
    base::Json object = base::Json::object();
    object["id"] = id.upperText();
    object["name"] = name;
    base::putOptional(object, "macAddress", macAddress);
    object["lastRSSI"] = lastRSSI;
    object["lastSeen"] = lastSeen;
    object["isMonitored"] = isMonitored;
    return object;
}

base::JsonResult<BLEDevice> BLEDevice::fromJson(const base::Json& value) {
    base::JsonReader reader(value, "BLEDevice");
    BLEDevice device;
    const auto id = reader.string("id");
    device.name = reader.string("name");
    device.macAddress = reader.optionalString("macAddress");
    device.lastRSSI = reader.int64("lastRSSI");
    device.lastSeen = reader.number("lastSeen");
    device.isMonitored = reader.boolean("isMonitored");
    auto parsed = base::Uuid::parse(id);
    // Text that is not a UUID is reported to the reader, and the device keeps its default id until
    // finish settles the result.
    if (parsed)
        device.id = *parsed;
    else
        reader.fail("id", "not a UUID");
    return reader.finish(std::move(device));
}

}  // namespace orvanta
