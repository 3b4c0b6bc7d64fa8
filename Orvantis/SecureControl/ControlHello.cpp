/*
 * Turns a hello into the texts its two proofs are computed over, and into JSON and back. The
 * signing text is built from the members rather than from the JSON, so key order and spacing in
 * the message don't affect the signature. The command proof text wraps the signing text, so a
 * change to the latter alters both.
 */
#include "Orvantis/SecureControl/ControlHello.hpp"

namespace orvanta {

std::string ControlHello::signingText() const {
    std::string text(domainWord);
    // Order and decimal spelling are part of the signed contract: version 2, devices a and b, name
    // c, nonce n and time 5 give "quillon_hello|2|a|b|c|n|5". The signature and the command proof
    // are not part of it.
    for (const auto& field : {std::to_string(protocolVersion), deviceID, targetDeviceID, deviceName, nonce,
                              std::to_string(timestampMilliseconds)}) {
        text += '|';
        text += field;
    }
    return text;
}

std::string ControlHello::commandProofText() const {
    // The different leading word keeps the two texts apart, so a hello signature does not pass as
    // a command proof under the same key.
    return std::string(commandProofDomainWord) + "|" + signingText();
}

base::Json ControlHello::toJson() const {
    base::Json json = {{"protocolVersion", protocolVersion},
                       {"deviceID", deviceID},
                       {"targetDeviceID", targetDeviceID},
                       {"deviceName", deviceName},
                       {"nonce", nonce},
                       {"timestampMilliseconds", timestampMilliseconds},
                       {"signature", signature}};
    base::putOptional(json, "commandProof", commandProof);
    return json;
}

base::JsonResult<ControlHello> ControlHello::fromJson(const base::Json& json) {
    base::JsonReader reader(json);
    ControlHello hello;
    hello.protocolVersion = reader.integer<int>("protocolVersion");
    hello.deviceID = reader.string("deviceID");
    hello.targetDeviceID = reader.string("targetDeviceID");
    hello.deviceName = reader.string("deviceName");
    hello.nonce = reader.string("nonce");
    hello.timestampMilliseconds = reader.int64("timestampMilliseconds");
    hello.signature = reader.string("signature");
    hello.commandProof = reader.optionalString("commandProof");
    return reader.finish(std::move(hello));
}

}  // namespace orvanta
