/*
 * Builds the text that the answer's signature covers and converts the answer to and from JSON. The
 * signature member is only carried here: whoever fills it must first set the members that
 * signingText reads, because a later change to them no longer matches the signature.
 */
#include "Orvantis/SecureControl/ControlHelloResponse.hpp"

namespace orvanta {

std::string ControlHelloResponse::signingText() const {
    std::string text(domainWord);
    // An absent error code still takes up its place, so later fields never shift. Accepted, with
    // identifier m, name d, nonce n and time 5, this gives
    // "quillon_hello_response|1||2|m|d|n|5|3"; refused with NOT_PAIRED it gives
    // "quillon_hello_response|0|NOT_PAIRED|2|m|d|n|5|". The 2 and the 3 are literals, so the two
    // version members do not feed the text.
    for (const auto& field :
         {std::string(ok ? "1" : "0"), errorCode.value_or(""), std::string("2"), macDeviceID, macDisplayName,
          nonce, std::to_string(serverTimeMilliseconds), std::string(ok ? "3" : "")}) {
        text += '|';
        text += field;
    }
    return text;
}

base::Json ControlHelloResponse::toJson() const {
    base::Json json = {{"ok", ok},
                       {"protocolVersion", protocolVersion},
                       {"macDeviceID", macDeviceID},
                       {"macDisplayName", macDisplayName},
                       {"nonce", nonce},
                       {"serverTimeMilliseconds", serverTimeMilliseconds},
                       {"signature", signature}};
    base::putOptional(json, "errorCode", errorCode);
    // Optional in both directions, so an answer without a pointer version can be read back.
    base::putOptional(json, "pointerProtocolVersion", pointerProtocolVersion);
    return json;
}

base::JsonResult<ControlHelloResponse> ControlHelloResponse::fromJson(const base::Json& json) {
    base::JsonReader reader(json);
    ControlHelloResponse response;
    response.ok = reader.boolean("ok");
    response.errorCode = reader.optionalString("errorCode");
    response.protocolVersion = reader.integer<int>("protocolVersion");
    response.macDeviceID = reader.string("macDeviceID");
    response.macDisplayName = reader.string("macDisplayName");
    response.nonce = reader.string("nonce");
    response.serverTimeMilliseconds = reader.int64("serverTimeMilliseconds");
    response.pointerProtocolVersion = reader.optionalInteger<int>("pointerProtocolVersion");
    response.signature = reader.string("signature");
    return reader.finish(std::move(response));
}

}  // namespace orvanta
