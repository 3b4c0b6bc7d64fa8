/*
 * Converts a host and port to a JSON object and back; the host is carried as plain text, with no
 * check here that it is a numeric address.
 */
#include "Orvantis/Pairing/PairingEndpoint.hpp"

namespace orvanta {

base::Json PairingEndpoint::toJson() const {
    base::Json json = base::Json::object();
    json["host"] = host;
    json["port"] = port;
    return json;
}

base::JsonResult<PairingEndpoint> PairingEndpoint::fromJson(const base::Json& json) {
    base::JsonReader reader(json);
    PairingEndpoint endpoint;
    endpoint.host = reader.string("host");
    endpoint.port = reader.integer<std::uint16_t>("port");
    return reader.finish(std::move(endpoint));
}

}  // namespace orvanta
