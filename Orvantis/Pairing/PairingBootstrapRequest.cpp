/*
 * Builds the signed text of a credential request, checks its signature and converts it to and from
 * JSON. A received request goes through fromJson first and hasValidSignature second, which
 * recomputes the text from the decoded fields.
 */
#include "Orvantis/Pairing/PairingBootstrapRequest.hpp"

#include "Base/Crypto.hpp"
#include "Orvantis/Pairing/PairingSignedText.hpp"

namespace orvanta {

std::string PairingBootstrapRequest::canonicalSigningString() const {
    PairingSignedText text;
    text.text(domainWord);
    // The order of these calls is part of the protocol: moving, adding or dropping one changes the
    // text, and requests signed the old way no longer verify.
    text.integer(protocolVersion);
    text.text(transactionID);
    text.text(sessionID);
    text.text(deviceID);
    text.text(deviceName);
    // The alias is handed over even when it is missing, so its place in the sequence is fixed and
    // PairingSignedText decides how an absent value appears.
    text.optionalText(deviceAlias);
    text.text(nonce);
    text.text(serverNonce);
    text.integer(timestampMilliseconds);
    return text.str();
}

// Compares the tag and nothing else: the timestamp and the nonces are protected against change,
// but their values are not judged here.
bool PairingBootstrapRequest::hasValidSignature(std::span<const std::uint8_t> key) const {
    return base::verifyHMACSHA256Base64(signature, canonicalSigningString(), key);
}

base::Json PairingBootstrapRequest::toJson() const {
    base::Json json = base::Json::object();
    json["protocolVersion"] = protocolVersion;
    json["transactionID"] = transactionID;
    json["sessionID"] = sessionID;
    json["deviceID"] = deviceID;
    json["deviceName"] = deviceName;
    base::putOptional(json, "deviceAlias", deviceAlias);
    json["nonce"] = nonce;
    json["serverNonce"] = serverNonce;
    json["timestampMilliseconds"] = timestampMilliseconds;
    json["signature"] = signature;
    return json;
}

base::JsonResult<PairingBootstrapRequest> PairingBootstrapRequest::fromJson(const base::Json& json) {
    base::JsonReader reader(json);
    PairingBootstrapRequest value;
    value.protocolVersion = reader.int64("protocolVersion");
    value.transactionID = reader.string("transactionID");
    value.sessionID = reader.string("sessionID");
    value.deviceID = reader.string("deviceID");
    value.deviceName = reader.string("deviceName");
    value.deviceAlias = reader.optionalString("deviceAlias");
    value.nonce = reader.string("nonce");
    value.serverNonce = reader.string("serverNonce");
    value.timestampMilliseconds = reader.int64("timestampMilliseconds");
    value.signature = reader.string("signature");
    return reader.finish(std::move(value));
}

}  // namespace orvanta
