/*
 * Converts the parameters of a pointer session to JSON and back. The two enumerations travel as
 * text through their own toString and parsing functions, and the remaining members travel as plain
 * JSON values. Both methods spell the keys separately, so a renamed or added key has to change in
 * both to survive a round trip.
 */
#include "Orvantis/SecureControl/PointerSessionParameters.hpp"

namespace orvanta {

base::Json PointerSessionParameters::toJson() const {
    base::Json json = {{"protocolVersion", protocolVersion},
                       {"motionSpace", std::string(toString(motionSpace))},
                       {"capabilities", capabilities},
                       {"realtimeTransport", std::string(toString(realtimeTransport))},
                       {"realtimePort", realtimePort},
                       {"realtimeToken", realtimeToken},
                       {"maximumDatagramSize", maximumDatagramSize},
                       {"serverTimeMilliseconds", serverTimeMilliseconds}};
    // The nonce prefix is the one optional member; it stays out of the initialiser above and is
    // read back with the optional reader to match.
    base::putOptional(json, "noncePrefix", noncePrefix);
    return json;
}

base::JsonResult<PointerSessionParameters> PointerSessionParameters::fromJson(const base::Json& json) {
    base::JsonReader reader(json);
    PointerSessionParameters parameters;
    parameters.protocolVersion = reader.integer<int>("protocolVersion");
    parameters.motionSpace = reader.enumeration<MotionSpace>("motionSpace", motionSpaceFromString);
    parameters.capabilities = reader.stringArray("capabilities");
    parameters.realtimeTransport =
        reader.enumeration<PointerRealtimeTransport>("realtimeTransport", pointerRealtimeTransportFromString);
    // The template argument follows the member's width: a port has 16 bits and spans 0 to 65535,
    // while the nonce prefix below takes 32 bits.
    parameters.realtimePort = reader.integer<std::uint16_t>("realtimePort");
    parameters.realtimeToken = reader.string("realtimeToken");
    parameters.noncePrefix = reader.optionalInteger<std::uint32_t>("noncePrefix");
    parameters.maximumDatagramSize = reader.integer<int>("maximumDatagramSize");
    parameters.serverTimeMilliseconds = reader.int64("serverTimeMilliseconds");
    // The parameters are moved out here, so every read has to come before this call.
    return reader.finish(std::move(parameters));
}

}  // namespace orvanta
