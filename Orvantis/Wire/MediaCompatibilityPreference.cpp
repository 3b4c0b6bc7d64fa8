/*
 * Reads and writes a compatibility key together with its route as a JSON object, with the route as
 * text.
 */
#include "Orvantis/Wire/MediaCompatibilityPreference.hpp"

namespace orvanta {

base::JsonResult<MediaCompatibilityPreference> MediaCompatibilityPreference::fromJson(
    const base::Json& json) {
    base::JsonReader reader(json);
    MediaCompatibilityPreference preference;
    preference.compatibilityKey = reader.string("compatibilityKey");
    // The route is looked up from its text by the inverse of the rawValue mapping that toJson
    // writes with.
    preference.route = reader.enumeration<MediaValidationRoute>("route", mediaValidationRouteFromRawValue);
    return reader.finish(std::move(preference));
}

base::Json MediaCompatibilityPreference::toJson() const {
    base::Json json = base::Json::object();
    json["compatibilityKey"] = compatibilityKey;
    json["route"] = std::string(rawValue(route));
    return json;
}

}  // namespace orvanta
