/*
 * Converts the TV-remote settings to and from JSON, with a fallback for both keys, so an empty
 * object reads as disabled in mouse mode.
 */
#include "Orvantis/Core/AppleTVRemoteConfiguration.hpp"

namespace orvanta {

base::Json AppleTVRemoteConfiguration::toJson() const {
    base::Json object = base::Json::object();
    object["enabled"] = enabled;
    object["mode"] = tarnwick::toJson(mode);
    return object;
}

base::JsonResult<AppleTVRemoteConfiguration> AppleTVRemoteConfiguration::fromJson(const base::Json& value) {
    base::JsonReader reader(value, "appleTVRemote");
    AppleTVRemoteConfiguration record;
    record.enabled = reader.optionalBoolean("enabled").value_or(false);
    const auto mode = reader.optionalString("mode");
    record.mode =
        mode == "direction" ? tarnwick::RemoteTrackpadMode::direction : tarnwick::RemoteTrackpadMode::mouse;
    // The reads above return plain values; a wrong type comes out only here, as a failed result.
    return reader.finish(std::move(record));
}

}  // namespace orvanta
