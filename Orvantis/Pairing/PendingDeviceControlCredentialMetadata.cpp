/*
 * Converts the metadata of a pending credential to JSON and back. The phase travels as a word,
 * written by wireText and read by its counterpart, so the two must agree on the spelling or stored
 * entries can no longer be read. The field names in toJson and fromJson are paired in the same
 * way.
 */
#include "Orvantis/Pairing/PendingDeviceControlCredentialMetadata.hpp"

namespace orvanta {

std::string_view wireText(PendingControlCredentialPhase phase) {
    return phase == PendingControlCredentialPhase::prepared ? "prepared" : "provisioned";
}

std::optional<PendingControlCredentialPhase> pendingControlCredentialPhaseFromText(std::string_view text) {
    if (text == "provisioned") return PendingControlCredentialPhase::provisioned;
    if (text == "prepared") return PendingControlCredentialPhase::prepared;
    // Unknown text gives none instead of falling back to a phase, and the comparison is
    // case-sensitive.
    return std::nullopt;
}

base::Json PendingDeviceControlCredentialMetadata::toJson() const {
    base::Json json = base::Json::object();
    json["deviceID"] = deviceID;
    json["credentialID"] = credentialID;
    json["deviceName"] = deviceName;
    base::putOptional(json, "deviceAlias", deviceAlias);
    // Stored as a bare number of seconds, which fromJson puts back into the same member without
    // conversion.
    json["expiresAt"] = expiresAt.secondsSinceReferenceDate;
    json["phase"] = std::string(wireText(phase));
    base::putOptional(json, "transactionID", transactionID);
    return json;
}

base::JsonResult<PendingDeviceControlCredentialMetadata> PendingDeviceControlCredentialMetadata::fromJson(
    const base::Json& json) {
    base::JsonReader reader(json);
    PendingDeviceControlCredentialMetadata value;
    value.deviceID = reader.string("deviceID");
    value.credentialID = reader.string("credentialID");
    value.deviceName = reader.string("deviceName");
    value.deviceAlias = reader.optionalString("deviceAlias");
    value.expiresAt.secondsSinceReferenceDate = reader.number("expiresAt");
    value.phase =
        reader.enumeration<PendingControlCredentialPhase>("phase", pendingControlCredentialPhaseFromText);
    value.transactionID = reader.optionalString("transactionID");
    return reader.finish(std::move(value));
}

}  // namespace orvanta
