/*
 * Converts the clock exchange's answer to and from JSON. The nonce and the three times are carried
 * as they are; nothing here compares the times or checks their order.
 */
#include "Orvantis/Wire/PointerBenchmarkClockResponse.hpp"

namespace orvanta {

base::JsonResult<PointerBenchmarkClockResponse> PointerBenchmarkClockResponse::fromJson(
    const base::Json& json) {
    base::JsonReader reader(json);
    PointerBenchmarkClockResponse response;
    response.nonce = reader.string("nonce");
    // Read as an unsigned 64-bit integer to match the field, so a microsecond count does not pass
    // through a double and lose precision above 2^53.
    response.clientSendMicros = reader.integer<std::uint64_t>("clientSendMicros");
    response.serverReceiveMicros = reader.integer<std::uint64_t>("serverReceiveMicros");
    response.serverSendMicros = reader.integer<std::uint64_t>("serverSendMicros");
    return reader.finish(std::move(response));
}

base::Json PointerBenchmarkClockResponse::toJson() const {
    base::Json json = base::Json::object();
    json["nonce"] = nonce;
    json["clientSendMicros"] = clientSendMicros;
    json["serverReceiveMicros"] = serverReceiveMicros;
    json["serverSendMicros"] = serverSendMicros;
    return json;
}

}  // namespace orvanta
