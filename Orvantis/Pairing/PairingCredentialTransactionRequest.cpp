/*
 * Signs, checks and converts a credential transaction request. The signature covers a canonical
 * text built from the fields rather than the JSON, so key order and spacing in the JSON do not
 * affect it.
 */
#include "Orvantis/Pairing/PairingCredentialTransactionRequest.hpp"

#include "Base/Crypto.hpp"
#include "Orvantis/Pairing/PairingSignedText.hpp"

namespace orvanta {

// Both sides must build this text identically: changing the order, the type or the set of fields
// makes existing signatures fail. The signature itself is left out because it is computed over the
// result.
std::string PairingCredentialTransactionRequest::canonicalSigningString() const {
    PairingSignedText text;
    text.text(wireText(action));
    text.integer(protocolVersion);
    text.text(transactionID);
    text.text(deviceID);
    text.text(credentialID);
    text.text(nonce);
    text.integer(timestampMilliseconds);
    return text.str();
}

// Rebuilds the text from the current field values, so changing a signed field after signing makes
// the check fail. It covers the signature alone and does not judge the nonce or the timestamp.
bool PairingCredentialTransactionRequest::hasValidSignature(std::span<const std::uint8_t> key) const {
    return base::verifyHMACSHA256Base64(signature, canonicalSigningString(), key);
}

base::Json PairingCredentialTransactionRequest::toJson() const {
    base::Json json = base::Json::object();
    json["action"] = std::string(wireText(action));
    json["protocolVersion"] = protocolVersion;
    json["transactionID"] = transactionID;
    json["deviceID"] = deviceID;
    json["credentialID"] = credentialID;
    json["nonce"] = nonce;
    json["timestampMilliseconds"] = timestampMilliseconds;
    json["signature"] = signature;
    return json;
}

base::JsonResult<PairingCredentialTransactionRequest> PairingCredentialTransactionRequest::fromJson(
    const base::Json& json) {
    base::JsonReader reader(json);
    PairingCredentialTransactionRequest value;
    // The parser returns nullopt for text other than the three exact wire texts, so "Prepare" is
    // not taken for "prepare".
    value.action = reader.enumeration<PairingCredentialTransactionAction>(
        "action", pairingCredentialTransactionActionFromText);
    value.protocolVersion = reader.int64("protocolVersion");
    value.transactionID = reader.string("transactionID");
    value.deviceID = reader.string("deviceID");
    value.credentialID = reader.string("credentialID");
    value.nonce = reader.string("nonce");
    value.timestampMilliseconds = reader.int64("timestampMilliseconds");
    value.signature = reader.string("signature");
    return reader.finish(std::move(value));
}

}  // namespace orvanta
