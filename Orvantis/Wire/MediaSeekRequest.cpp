/*
 * Converts a seek request to and from JSON, with the context handled by MediaStatusRequest.
 */
#include "Orvantis/Wire/MediaSeekRequest.hpp"

namespace orvanta {

base::JsonResult<MediaSeekRequest> MediaSeekRequest::fromJson(const base::Json& json) {
    base::JsonReader reader(json);
    MediaSeekRequest request;
    request.context = reader.object("context", MediaStatusRequest::fromJson);
    request.sourceID = reader.string("sourceID");
    // Read as a floating-point number, so fractions and negative offsets have a representation; no
    // range is applied at this point.
    request.offsetSeconds = reader.number("offsetSeconds");
    return reader.finish(std::move(request));
}

base::Json MediaSeekRequest::toJson() const {
    base::Json json = base::Json::object();
    json["context"] = context.toJson();
    json["sourceID"] = sourceID;
    json["offsetSeconds"] = offsetSeconds;
    return json;
}

}  // namespace orvanta
