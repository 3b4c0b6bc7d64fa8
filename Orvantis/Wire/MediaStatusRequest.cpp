/*
 * Converts the shared request context to and from JSON. The control, key, seek and window focus
 * requests call these functions for their "context" key, so a change to the keys here changes all
 * four formats.
 */
#include "Orvantis/Wire/MediaStatusRequest.hpp"

#include "Orvantis/Wire/RecordCoding.hpp"

namespace orvanta {

base::JsonResult<MediaStatusRequest> MediaStatusRequest::fromJson(const base::Json& json) {
    base::JsonReader reader(json);
    MediaStatusRequest request;
    request.selection = reader.object("selection", MediaSelection::fromJson);
    request.selectionID = readUuid(reader, "selectionID");
    request.supportsBrowserTabs = reader.optionalBoolean("supportsBrowserTabs");
    return reader.finish(std::move(request));
}

base::Json MediaStatusRequest::toJson() const {
    base::Json json = base::Json::object();
    json["selection"] = selection.toJson();
    // Written through upperText, as are the other UUIDs in these records, which keeps the letter
    // case uniform.
    json["selectionID"] = selectionID.upperText();
    base::putOptional(json, "supportsBrowserTabs", supportsBrowserTabs);
    return json;
}

}  // namespace orvanta
