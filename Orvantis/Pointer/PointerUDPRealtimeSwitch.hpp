#pragma once

#include <string_view>

#include "Platform/Environment.hpp"
#include "Platform/UserDefaults.hpp"

namespace orvanta {

inline constexpr std::string_view pointerUDPRealtimeEnvironmentVariable = "POINTER_UDP_REALTIME";
inline constexpr std::string_view pointerUDPRealtimeDefaultsKey = "pointer.udpRealtime.enabled";

// Whether pointer sessions may open a UDP motion channel. The environment variable wins ("1",
// "true" or "yes" in any case turn it on, any other value off); without it the stored setting
// decides; with neither the channel is on.
bool isPointerUDPRealtimeEnabled(const platform::Environment& environment,
                                 const platform::UserDefaults& defaults);

}  // namespace orvanta
