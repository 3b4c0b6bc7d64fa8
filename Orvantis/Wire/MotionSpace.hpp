/*
 * Pairs the motion spaces with their wire texts. The version suffix is part of the text and
 * matching is exact, so "appAccelerated" alone parses to nothing.
 */
#pragma once

#include <optional>
#include <string_view>

#include "Orvantis/Wire/RawValueTable.hpp"

namespace orvanta {

enum class MotionSpace { appAcceleratedV1, rawDeviceLikeV1 };

inline constexpr RawValueTable<MotionSpace, 2> motionSpaceTexts{{"appAcceleratedV1", "rawDeviceLikeV1"}};

constexpr std::string_view rawValue(MotionSpace space) {
    return motionSpaceTexts.text(space);
}
constexpr std::optional<MotionSpace> motionSpaceFromRawValue(std::string_view text) {
    return motionSpaceTexts.parse(text);
}

}  // namespace orvanta
