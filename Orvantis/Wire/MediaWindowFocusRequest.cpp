/*
 * Converts a window focus request to and from JSON and checks the rules that span several fields.
 * Decoding does not call isValid, so a caller has to ask for that check separately.
 */
#include "Orvantis/Wire/MediaWindowFocusRequest.hpp"

#include "Orvantis/Wire/RecordCoding.hpp"

namespace orvanta {

base::JsonResult<MediaWindowFocusRequest> MediaWindowFocusRequest::fromJson(const base::Json& json) {
    base::JsonReader reader(json);
    MediaWindowFocusRequest request;
    request.context = reader.object("context", MediaStatusRequest::fromJson);
    request.sourceID = reader.string("sourceID");
    request.acceptsWindowChoices = reader.optionalBoolean("acceptsWindowChoices");
    request.windowID = readOptionalUuid(reader, "windowID");
    return reader.finish(std::move(request));
}

base::Json MediaWindowFocusRequest::toJson() const {
    base::Json json = base::Json::object();
    json["context"] = context.toJson();
    json["sourceID"] = sourceID;
    base::putOptional(json, "acceptsWindowChoices", acceptsWindowChoices);
    if (windowID) json["windowID"] = windowID->upperText();
    return json;
}

bool MediaWindowFocusRequest::isValid() const {
    // An absent flag counts as false: a windowID with no acceptsWindowChoices is invalid, with
    // true it passes, and without a windowID the flag has no effect.
    return !sourceID.empty() && !context.selection.sourceID &&
           (!windowID || acceptsWindowChoices.value_or(false));
}

}  // namespace orvanta
