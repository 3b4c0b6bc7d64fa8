/*
 * Converts the stored pairing document to and from bytes, with JSON as the step between. Writing
 * goes through toJson() and encode(), reading through decode() and fromJson(), and both directions
 * must use the same key names. The Mac identifier can also be read on its own, without the rest of
 * the document being valid.
 */
#include "Orvantis/Pairing/PairingDataV2.hpp"

#include "Base/DeviceIdentifier.hpp"

namespace orvanta {

base::Json PairingDataV2::toJson() const {
    base::Json json = base::Json::object();
    json["schemaVersion"] = schemaVersion;
    json["macID"] = macID;
    base::Json devices = base::Json::array();
    for (const auto& device : pairedDevices) devices.push_back(device.toJson());
    json["pairedDevices"] = std::move(devices);
    base::Json mapping = base::Json::object();
    for (const auto& [deviceID, credentialID] : credentialIDsByDeviceID) mapping[deviceID] = credentialID;
    json["credentialIDsByDeviceID"] = std::move(mapping);
    base::Json pending = base::Json::array();
    for (const auto& credential : pendingCredentials) pending.push_back(credential.toJson());
    json["pendingCredentials"] = std::move(pending);
    return json;
}

base::JsonResult<PairingDataV2> PairingDataV2::fromJson(const base::Json& json) {
    base::JsonReader reader(json);
    PairingDataV2 data;
    data.schemaVersion = reader.int64("schemaVersion");
    data.macID = reader.string("macID");
    data.pairedDevices = reader.array("pairedDevices", PairedDevice::fromJson);
    // The mapping is read raw because its keys are device identifiers, not fixed field names. A
    // missing key, a non-object and a non-text value each record a failure on the reader; an empty
    // object is valid.
    if (const auto* mapping = reader.raw("credentialIDsByDeviceID"); mapping && mapping->is_object()) {
        for (const auto& [deviceID, credentialID] : mapping->items()) {
            if (!credentialID.is_string()) {
                reader.fail("credentialIDsByDeviceID", "a credential identifier is not text");
                break;
            }
            data.credentialIDsByDeviceID.emplace(deviceID, credentialID.get<std::string>());
        }
    } else {
        reader.fail("credentialIDsByDeviceID", mapping ? "not an object" : "missing");
    }
    data.pendingCredentials =
        reader.array("pendingCredentials", PendingDeviceControlCredentialMetadata::fromJson);
    return reader.finish(std::move(data));
}

std::optional<base::Bytes> PairingDataV2::encode() const {
    auto text = base::encodeJson(toJson());
    if (!text) return std::nullopt;
    return base::toBytes(*text);
}

// Malformed JSON and a rejected field both end as an empty result, so the caller cannot tell them
// apart. The schema version is read but not compared here.
std::optional<PairingDataV2> PairingDataV2::decode(std::span<const std::uint8_t> bytes) {
    auto json = base::parseJson(base::toString(bytes));
    if (!json) return std::nullopt;
    auto data = fromJson(*json);
    if (!data) return std::nullopt;
    return std::move(*data);
}

// Looks at one field instead of calling decode(), so a document that fromJson() rejects can still
// supply the Mac's identity.
std::optional<std::string> storedPairingMacID(const std::optional<base::Bytes>& bytes) {
    if (!bytes) return std::nullopt;
    auto json = base::parseJson(base::toString(*bytes));
    if (!json || !json->is_object()) return std::nullopt;
    auto found = json->find("macID");
    if (found == json->end()) found = json->find("uuid");
    if (found == json->end() || !found->is_string()) return std::nullopt;
    return base::normalizedDeviceIdentifier(found->get_ref<const std::string&>());
}

}  // namespace orvanta
