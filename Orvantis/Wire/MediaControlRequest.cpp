/*
 * Converts a control request to and from JSON, handing the nested context and validation to their
 * own types' converters. Both directions must use the same key names, or a written request no
 * longer reads back equal.
 */
#include "Orvantis/Wire/MediaControlRequest.hpp"

namespace orvanta {

base::JsonResult<MediaControlRequest> MediaControlRequest::fromJson(const base::Json& json) {
    base::JsonReader reader(json);
    MediaControlRequest request;
    request.context = reader.object("context", MediaStatusRequest::fromJson);
    request.sourceID = reader.string("sourceID");
    request.action = reader.enumeration<MediaAction>("action", mediaActionFromRawValue);
    request.validation = reader.optionalObject("validation", MediaCompatibilityPreference::fromJson);
    return reader.finish(std::move(request));
}

base::Json MediaControlRequest::toJson() const {
    base::Json json = base::Json::object();
    json["context"] = context.toJson();
    json["sourceID"] = sourceID;
    json["action"] = std::string(rawValue(action));
    // The key is left out when validation is empty, which the optional read in fromJson matches.
    if (validation) json["validation"] = validation->toJson();
    return json;
}

}  // namespace orvanta
