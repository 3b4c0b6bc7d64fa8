#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "Base/Json.hpp"

namespace tarnwick {

// How the phone's touch surface is read: as a trackpad moving the pointer, or as swipes and taps
// that become arrow and select buttons.
enum class RemoteTrackpadMode { mouse, direction };

inline constexpr std::array<RemoteTrackpadMode, 2> allRemoteTrackpadModes{RemoteTrackpadMode::mouse,
                                                                          RemoteTrackpadMode::direction};

std::string_view toString(RemoteTrackpadMode mode);
// Exact, case-sensitive raw text; anything else is no mode.
std::optional<RemoteTrackpadMode> remoteTrackpadModeFromString(std::string_view text);

base::Json toJson(RemoteTrackpadMode mode);
base::JsonResult<RemoteTrackpadMode> remoteTrackpadModeFromJson(const base::Json& value);

}  // namespace tarnwick
