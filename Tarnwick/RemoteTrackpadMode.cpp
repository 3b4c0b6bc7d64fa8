/*
 * Converts trackpad modes to and from their JSON text; toString is the one place that spells the
 * names, and parsing searches through it, so both directions agree.
 */
#include "Tarnwick/RemoteTrackpadMode.hpp"

namespace tarnwick {

std::string_view toString(RemoteTrackpadMode mode) {
    switch (mode) {
        case RemoteTrackpadMode::mouse: return "mouse";
        case RemoteTrackpadMode::direction: return "direction";
    }
    // Reached only by a value outside the enum, since the switch returns for both modes.
    return "mouse";
}

std::optional<RemoteTrackpadMode> remoteTrackpadModeFromString(std::string_view text) {
    for (const auto mode : allRemoteTrackpadModes) {
        if (toString(mode) == text) return mode;
    }
    return std::nullopt;
}

base::Json toJson(RemoteTrackpadMode mode) {
    return base::Json(std::string(toString(mode)));
}

base::JsonResult<RemoteTrackpadMode> remoteTrackpadModeFromJson(const base::Json& value) {
    // Must come first: get_ref throws when the value is not a string.
    if (!value.is_string()) {
        return std::unexpected(base::JsonError{"", "expected a trackpad mode text"});
    }
    const auto mode = remoteTrackpadModeFromString(value.get_ref<const std::string&>());
    if (!mode) return std::unexpected(base::JsonError{"", "unknown trackpad mode"});
    return *mode;
}

}  // namespace tarnwick
