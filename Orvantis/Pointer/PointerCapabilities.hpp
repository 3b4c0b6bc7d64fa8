#pragma once

#include <array>
#include <string_view>

namespace orvanta {

// Without these the phone cannot speak this server's motion protocol: 52-byte packets, a final
// checkpoint per gesture and latest-only delivery.
inline constexpr std::array<std::string_view, 3> requiredPointerCapabilities{"binaryMotion52",
                                                                             "finalCheckpoint", "latestOnly"};

inline constexpr std::string_view trackpadActionsCapability = "trackpadActionsV1";
inline constexpr std::string_view tabSwitchingCapability = "tabSwitchingV1";
inline constexpr std::string_view scrollSnapshotCapability = "scrollSnapshotV1";

}  // namespace orvanta
