/*
 * Converts a paired phone to and from its stored JSON form; both directions have to use the same
 * key names and the same time base for the date.
 */
#include "Orvantis/Pairing/PairedDevice.hpp"

namespace orvanta {

base::Json PairedDevice::toJson() const {
    base::Json json = base::Json::object();
    json["id"] = id.upperText();
    json["deviceId"] = deviceId;
    json["deviceName"] = deviceName;
    base::putOptional(json, "deviceAlias", deviceAlias);
    json["pairingDate"] = pairingDate.secondsSinceReferenceDate;
    return json;
}

base::JsonResult<PairedDevice> PairedDevice::fromJson(const base::Json& json) {
    base::JsonReader reader(json);
    PairedDevice device;
    auto idText = reader.string("id");
    // The text is parsed only if it could be read, so a missing identifier is not also reported as
    // a malformed one.
    if (reader.ok()) {
        if (auto id = base::Uuid::parse(idText)) {
            device.id = *id;
        } else {
            reader.fail("id", "not a UUID");
        }
    }
    device.deviceId = reader.string("deviceId");
    device.deviceName = reader.string("deviceName");
    device.deviceAlias = reader.optionalString("deviceAlias");
    device.pairingDate.secondsSinceReferenceDate = reader.number("pairingDate");
    return reader.finish(std::move(device));
}

}  // namespace orvanta
