/*
 * Builds the text a challenge request is signed over, checks the signature against it, and
 * converts the request to and from JSON. The signature is checked on the field values, not on the
 * JSON, so key order and spacing there do not matter.
 */
#include "Orvantis/Pairing/PairingBootstrapChallengeRequest.hpp"

#include "Base/Crypto.hpp"
#include "Orvantis/Pairing/PairingSignedText.hpp"

namespace orvanta {

std::string PairingBootstrapChallengeRequest::canonicalSigningString() const {
    PairingSignedText text;
    // The domain word leads the text so that a tag made for one kind of message does not fit
    // another. The fields follow in a fixed order that the signing side has to share; the
    // signature itself is left out.
    text.text(domainWord);
    text.integer(protocolVersion);
    text.text(sessionID);
    text.text(clientNonce);
    return text.str();
}

bool PairingBootstrapChallengeRequest::hasValidSignature(std::span<const std::uint8_t> key) const {
    return base::verifyHMACSHA256Base64(signature, canonicalSigningString(), key);
}

base::Json PairingBootstrapChallengeRequest::toJson() const {
    base::Json json = base::Json::object();
    json["protocolVersion"] = protocolVersion;
    json["sessionID"] = sessionID;
    json["clientNonce"] = clientNonce;
    json["signature"] = signature;
    return json;
}

base::JsonResult<PairingBootstrapChallengeRequest> PairingBootstrapChallengeRequest::fromJson(
    const base::Json& json) {
    base::JsonReader reader(json);
    PairingBootstrapChallengeRequest value;
    value.protocolVersion = reader.int64("protocolVersion");
    value.sessionID = reader.string("sessionID");
    value.clientNonce = reader.string("clientNonce");
    value.signature = reader.string("signature");
    return reader.finish(std::move(value));
}

}  // namespace orvanta
