/*
 * Builds, signs and reads the Mac's answer to a credential transaction. A sender fills in the
 * fields, calls sign(), then toJson(); fromJson() restores the same fields, signature included.
 * The tag is computed over a separate text built from the fields, not over the JSON, so the order
 * of JSON keys has no effect on it. Neither conversion computes or checks the signature.
 */
#include "Orvantis/Pairing/PairingCredentialTransactionResponse.hpp"

#include "Base/Crypto.hpp"
#include "Orvantis/Pairing/PairingSignedText.hpp"

namespace orvanta {

// The order of these calls is part of the signed format: swapping two of them changes the text and
// therefore the tag. The signature itself is left out, since it is derived from this text.
std::string PairingCredentialTransactionResponse::canonicalSigningString() const {
    PairingSignedText text;
    text.text(wireText(action));
    text.boolean(ok);
    text.optionalText(errorCode);
    text.integer(protocolVersion);
    text.text(transactionID);
    text.text(deviceID);
    text.text(credentialID);
    text.text(macDeviceID);
    text.text(nonce);
    text.integer(timestampMilliseconds);
    return text.str();
}

// Call this after the last field change, because a later change leaves the old tag in place.
// Calling it again simply recomputes the tag.
void PairingCredentialTransactionResponse::sign(std::span<const std::uint8_t> key) {
    signature = base::hmacSHA256Base64(canonicalSigningString(), key);
}

base::Json PairingCredentialTransactionResponse::toJson() const {
    base::Json json = base::Json::object();
    json["action"] = std::string(wireText(action));
    json["ok"] = ok;
    base::putOptional(json, "errorCode", errorCode);
    json["protocolVersion"] = protocolVersion;
    json["transactionID"] = transactionID;
    json["deviceID"] = deviceID;
    json["credentialID"] = credentialID;
    json["macDeviceID"] = macDeviceID;
    json["nonce"] = nonce;
    json["timestampMilliseconds"] = timestampMilliseconds;
    json["signature"] = signature;
    return json;
}

base::JsonResult<PairingCredentialTransactionResponse> PairingCredentialTransactionResponse::fromJson(
    const base::Json& json) {
    base::JsonReader reader(json);
    PairingCredentialTransactionResponse value;
    value.action = reader.enumeration<PairingCredentialTransactionAction>(
        "action", pairingCredentialTransactionActionFromText);
    value.ok = reader.boolean("ok");
    value.errorCode = reader.optionalString("errorCode");
    value.protocolVersion = reader.int64("protocolVersion");
    value.transactionID = reader.string("transactionID");
    value.deviceID = reader.string("deviceID");
    value.credentialID = reader.string("credentialID");
    value.macDeviceID = reader.string("macDeviceID");
    value.nonce = reader.string("nonce");
    value.timestampMilliseconds = reader.int64("timestampMilliseconds");
    value.signature = reader.string("signature");
    return reader.finish(std::move(value));
}

}  // namespace orvanta
