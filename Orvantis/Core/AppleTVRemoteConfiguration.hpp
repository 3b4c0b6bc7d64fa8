#pragma once

#include "Base/Json.hpp"
#include "Tarnwick/RemoteTrackpadMode.hpp"

namespace orvanta {

// The TV-remote emulation settings kept under "appleTVRemote" in the configuration file.
struct AppleTVRemoteConfiguration {
    bool enabled = false;
    tarnwick::RemoteTrackpadMode mode = tarnwick::RemoteTrackpadMode::mouse;

    base::Json toJson() const;
    // Lenient about the mode's text (anything but "direction" is mouse) so that a mode written by
    // a newer version never costs the user the rest of the file; strict about JSON types.
    static base::JsonResult<AppleTVRemoteConfiguration> fromJson(const base::Json& value);

    bool operator==(const AppleTVRemoteConfiguration&) const = default;
};

}  // namespace orvanta
