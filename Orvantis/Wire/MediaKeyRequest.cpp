/*
 * Converts a media key request to and from JSON. The key and the hold phase travel as texts,
 * translated by the tables in the header, while the context is converted by MediaStatusRequest.
 */
#include "Orvantis/Wire/MediaKeyRequest.hpp"

#include "Orvantis/Wire/RecordCoding.hpp"

namespace orvanta {

base::JsonResult<MediaKeyRequest> MediaKeyRequest::fromJson(const base::Json& json) {
    base::JsonReader reader(json);
    MediaKeyRequest request;
    request.context = reader.object("context", MediaStatusRequest::fromJson);
    request.sourceID = reader.string("sourceID");
    request.key = reader.enumeration<Key>("key", mediaKeyFromRawValue);
    // The phase stays optional after reading, so a request without one is not mistaken for begin,
    // the first case.
    request.holdPhase = reader.optionalEnumeration<HoldPhase>("holdPhase", mediaKeyHoldPhaseFromRawValue);
    return reader.finish(std::move(request));
}

base::Json MediaKeyRequest::toJson() const {
    base::Json json = base::Json::object();
    json["context"] = context.toJson();
    json["sourceID"] = sourceID;
    json["key"] = std::string(rawValue(key));
    putOptionalRawValue(json, "holdPhase", holdPhase);
    return json;
}

}  // namespace orvanta
