/*
 * Builds, signs and converts the Mac's answer to a credential request. Success and refusal share
 * one layout: the optional fields hold what only one of the two needs, and each of them is part of
 * the signed text. The sender fills the fields, calls sign and then toJson; any field changed
 * after sign no longer matches the tag.
 */
#include "Orvantis/Pairing/PairingBootstrapResponse.hpp"

#include "Base/Crypto.hpp"
#include "Orvantis/Pairing/PairingSignedText.hpp"

namespace orvanta {

std::string PairingBootstrapResponse::canonicalSigningString() const {
    PairingSignedText text;
    text.text(domainWord);
    // The outcome and the error code are signed along with the rest, so a refusal cannot be turned
    // into a success, or the reverse, without breaking the tag.
    text.boolean(ok);
    text.optionalText(errorCode);
    text.integer(protocolVersion);
    text.text(transactionID);
    text.text(sessionID);
    text.text(macDeviceID);
    text.text(macDisplayName);
    text.optionalText(credentialID);
    text.optionalText(controlPSK);
    // A new optional field has to be added here as well as in both JSON methods; left out here, it
    // would travel without being covered by the signature.
    text.optionalInteger(pointerProtocolVersion);
    text.text(nonce);
    text.text(serverNonce);
    text.integer(serverTimeMilliseconds);
    return text.str();
}

// The tag is computed over the current field values, so this comes after the last of them is set.
void PairingBootstrapResponse::sign(std::span<const std::uint8_t> key) {
    signature = base::hmacSHA256Base64(canonicalSigningString(), key);
}

base::Json PairingBootstrapResponse::toJson() const {
    base::Json json = base::Json::object();
    json["ok"] = ok;
    base::putOptional(json, "errorCode", errorCode);
    json["protocolVersion"] = protocolVersion;
    json["transactionID"] = transactionID;
    json["sessionID"] = sessionID;
    json["macDeviceID"] = macDeviceID;
    json["macDisplayName"] = macDisplayName;
    base::putOptional(json, "credentialID", credentialID);
    // The credential's key goes into the JSON as it stands, so the result has to be handled as a
    // secret and kept out of logs.
    base::putOptional(json, "controlPSK", controlPSK);
    base::putOptional(json, "pointerProtocolVersion", pointerProtocolVersion);
    json["nonce"] = nonce;
    json["serverNonce"] = serverNonce;
    json["serverTimeMilliseconds"] = serverTimeMilliseconds;
    json["signature"] = signature;
    return json;
}

base::JsonResult<PairingBootstrapResponse> PairingBootstrapResponse::fromJson(const base::Json& json) {
    base::JsonReader reader(json);
    PairingBootstrapResponse value;
    value.ok = reader.boolean("ok");
    value.errorCode = reader.optionalString("errorCode");
    value.protocolVersion = reader.int64("protocolVersion");
    value.transactionID = reader.string("transactionID");
    value.sessionID = reader.string("sessionID");
    value.macDeviceID = reader.string("macDeviceID");
    value.macDisplayName = reader.string("macDisplayName");
    value.credentialID = reader.optionalString("credentialID");
    value.controlPSK = reader.optionalString("controlPSK");
    value.pointerProtocolVersion = reader.optionalInt64("pointerProtocolVersion");
    value.nonce = reader.string("nonce");
    value.serverNonce = reader.string("serverNonce");
    value.serverTimeMilliseconds = reader.int64("serverTimeMilliseconds");
    value.signature = reader.string("signature");
    return reader.finish(std::move(value));
}

}  // namespace orvanta
