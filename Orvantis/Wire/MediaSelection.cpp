/*
 * Converts the phone's selection to and from JSON. MediaStatusRequest nests the result, so it
 * travels inside each request that carries that context.
 */
#include "Orvantis/Wire/MediaSelection.hpp"

namespace orvanta {

base::JsonResult<MediaSelection> MediaSelection::fromJson(const base::Json& json) {
    base::JsonReader reader(json);
    MediaSelection selection;
    selection.bundleIdentifier = reader.optionalString("bundleIdentifier");
    // The one field here read without an optional reader, so a sender has to include it even when
    // it is false.
    selection.allowYoukuForeground = reader.boolean("allowYoukuForeground");
    selection.youkuCompatibility =
        reader.optionalObject("youkuCompatibility", MediaCompatibilityPreference::fromJson);
    selection.sourceID = reader.optionalString("sourceID");
    return reader.finish(std::move(selection));
}

base::Json MediaSelection::toJson() const {
    base::Json json = base::Json::object();
    base::putOptional(json, "bundleIdentifier", bundleIdentifier);
    json["allowYoukuForeground"] = allowYoukuForeground;
    // Tested by hand because the value is a nested record that needs its own toJson call.
    if (youkuCompatibility) json["youkuCompatibility"] = youkuCompatibility->toJson();
    base::putOptional(json, "sourceID", sourceID);
    return json;
}

}  // namespace orvanta
