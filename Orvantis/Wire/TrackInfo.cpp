/*
 * Converts the now-playing item to and from JSON and removes times that JSON cannot carry. Both
 * directions treat each field as optional, and a missing value leaves its key out of the output.
 * The time filter is separate from encoding, so it has to run first.
 */
#include "Orvantis/Wire/TrackInfo.hpp"

#include <cmath>

namespace orvanta {

base::JsonResult<TrackInfo> TrackInfo::fromJson(const base::Json& json) {
    base::JsonReader reader(json);
    TrackInfo info;
    info.title = reader.optionalString("title");
    info.artist = reader.optionalString("artist");
    info.album = reader.optionalString("album");
    info.duration = reader.optionalNumber("duration");
    info.position = reader.optionalNumber("position");
    info.artworkURL = reader.optionalString("artworkURL");
    info.artworkData = reader.optionalString("artworkData");
    info.artworkMimeType = reader.optionalString("artworkMimeType");
    info.bundleIdentifier = reader.optionalString("bundleIdentifier");
    return reader.finish(std::move(info));
}

base::Json TrackInfo::toJson() const {
    base::Json json = base::Json::object();
    base::putOptional(json, "title", title);
    base::putOptional(json, "artist", artist);
    base::putOptional(json, "album", album);
    base::putOptional(json, "duration", duration);
    base::putOptional(json, "position", position);
    base::putOptional(json, "artworkURL", artworkURL);
    base::putOptional(json, "artworkData", artworkData);
    base::putOptional(json, "artworkMimeType", artworkMimeType);
    base::putOptional(json, "bundleIdentifier", bundleIdentifier);
    return json;
}

std::optional<double> TrackInfo::playerTime(std::optional<double> seconds) {
    // NaN and both infinities become absent, while 0.0 and negative numbers pass unchanged; an
    // absent input stays absent.
    if (seconds && !std::isfinite(*seconds)) return std::nullopt;
    return seconds;
}

void TrackInfo::dropNonFiniteTimes() {
    // With duration infinity and position 12.5, duration is cleared and position stays 12.5.
    // Running this twice changes nothing further.
    duration = playerTime(duration);
    position = playerTime(position);
}

}  // namespace orvanta
