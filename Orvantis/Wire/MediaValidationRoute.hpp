/*
 * Pairs the two validation routes with their wire texts. The same parse function serves single
 * routes and the elements of a source's route list, so both accept exactly the same texts.
 */
#pragma once

#include <optional>
#include <string_view>

#include "Orvantis/Wire/RawValueTable.hpp"

namespace orvanta {

enum class MediaValidationRoute { background, foreground };

inline constexpr RawValueTable<MediaValidationRoute, 2> mediaValidationRouteTexts{
    {"background", "foreground"}};

constexpr std::string_view rawValue(MediaValidationRoute value) {
    return mediaValidationRouteTexts.text(value);
}
constexpr std::optional<MediaValidationRoute> mediaValidationRouteFromRawValue(std::string_view text) {
    return mediaValidationRouteTexts.parse(text);
}

}  // namespace orvanta
