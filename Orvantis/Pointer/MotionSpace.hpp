#pragma once

#include <optional>
#include <string_view>

namespace orvanta {

// How the phone's motion deltas are to be read.
enum class MotionSpace { appAcceleratedV1, rawDeviceLikeV1 };

inline std::string_view toString(MotionSpace space) {
    return space == MotionSpace::appAcceleratedV1 ? "appAcceleratedV1" : "rawDeviceLikeV1";
}

inline std::optional<MotionSpace> motionSpaceFromString(std::string_view text) {
    if (text == "appAcceleratedV1") return MotionSpace::appAcceleratedV1;
    if (text == "rawDeviceLikeV1") return MotionSpace::rawDeviceLikeV1;
    return std::nullopt;
}

}  // namespace orvanta
