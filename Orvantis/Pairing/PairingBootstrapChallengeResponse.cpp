/*
 * Signs the answer to a challenge request and converts it to and from JSON. The fields are filled
 * first, then sign computes the tag over them, and only then is toJson of use to the receiver.
 */
#include "Orvantis/Pairing/PairingBootstrapChallengeResponse.hpp"

#include "Base/Crypto.hpp"
#include "Orvantis/Pairing/PairingSignedText.hpp"

namespace orvanta {

std::string PairingBootstrapChallengeResponse::canonicalSigningString() const {
    PairingSignedText text;
    text.text(domainWord);
    text.integer(protocolVersion);
    text.text(sessionID);
    text.text(macDeviceID);
    // Both nonces are covered, which ties the answer to the one request that sent this client
    // nonce.
    text.text(clientNonce);
    text.text(serverNonce);
    return text.str();
}

// Has to be called after the other fields are set: a server nonce filled in later would leave a
// tag computed over the empty one. Calling it again replaces the old tag, which is not part of the
// signed text.
void PairingBootstrapChallengeResponse::sign(std::span<const std::uint8_t> key) {
    signature = base::hmacSHA256Base64(canonicalSigningString(), key);
}

base::Json PairingBootstrapChallengeResponse::toJson() const {
    base::Json json = base::Json::object();
    json["protocolVersion"] = protocolVersion;
    json["sessionID"] = sessionID;
    json["macDeviceID"] = macDeviceID;
    json["clientNonce"] = clientNonce;
    json["serverNonce"] = serverNonce;
    json["signature"] = signature;
    return json;
}

base::JsonResult<PairingBootstrapChallengeResponse> PairingBootstrapChallengeResponse::fromJson(
    const base::Json& json) {
    base::JsonReader reader(json);
    PairingBootstrapChallengeResponse value;
    value.protocolVersion = reader.int64("protocolVersion");
    value.sessionID = reader.string("sessionID");
    value.macDeviceID = reader.string("macDeviceID");
    value.clientNonce = reader.string("clientNonce");
    value.serverNonce = reader.string("serverNonce");
    value.signature = reader.string("signature");
    return reader.finish(std::move(value));
}

}  // namespace orvanta
