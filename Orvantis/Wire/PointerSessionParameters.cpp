/*
 * Converts the parameters of a pointer session to and from JSON. Reads run one after another on a
 * single reader, and finish alone turns them into the result, so the partly filled record is not
 * handed out earlier.
 */
#include "Orvantis/Wire/PointerSessionParameters.hpp"

namespace orvanta {

base::JsonResult<PointerSessionParameters> PointerSessionParameters::fromJson(const base::Json& json) {
    base::JsonReader reader(json);
    PointerSessionParameters parameters;
    parameters.protocolVersion = reader.int64("protocolVersion");
    parameters.motionSpace = reader.enumeration<MotionSpace>("motionSpace", motionSpaceFromRawValue);
    // Capabilities stay plain strings, so names this code has no enumeration for are kept and
    // written back.
    parameters.capabilities = reader.stringArray("capabilities");
    parameters.realtimeTransport = reader.enumeration<PointerRealtimeTransport>(
        "realtimeTransport", pointerRealtimeTransportFromRawValue);
    // The field holds 0 to 65535, which is why the read names its 16-bit type instead of using
    // int64 like the sizes and times.
    parameters.realtimePort = reader.integer<std::uint16_t>("realtimePort");
    parameters.realtimeToken = reader.string("realtimeToken");
    parameters.noncePrefix = reader.optionalInteger<std::uint32_t>("noncePrefix");
    // Signed, with no lower bound applied here, so zero and negative values are left to the code
    // that uses the size.
    parameters.maximumDatagramSize = reader.int64("maximumDatagramSize");
    parameters.serverTimeMilliseconds = reader.int64("serverTimeMilliseconds");
    return reader.finish(std::move(parameters));
}

base::Json PointerSessionParameters::toJson() const {
    base::Json json = base::Json::object();
    json["protocolVersion"] = protocolVersion;
    json["motionSpace"] = std::string(rawValue(motionSpace));
    json["capabilities"] = capabilities;
    json["realtimeTransport"] = std::string(rawValue(realtimeTransport));
    json["realtimePort"] = realtimePort;
    json["realtimeToken"] = realtimeToken;
    base::putOptional(json, "noncePrefix", noncePrefix);
    json["maximumDatagramSize"] = maximumDatagramSize;
    json["serverTimeMilliseconds"] = serverTimeMilliseconds;
    return json;
}

}  // namespace orvanta
