/*
 * Pairs the two delivery stages with their wire texts. MediaSnapshot holds the case as an
 * optional, so "no delivery" is an empty optional and needs no enumerator.
 */
#pragma once

#include <optional>
#include <string_view>

#include "Orvantis/Wire/RawValueTable.hpp"

namespace orvanta {

enum class MediaDelivery { sent, confirmed };

inline constexpr RawValueTable<MediaDelivery, 2> mediaDeliveryTexts{{"sent", "confirmed"}};

constexpr std::string_view rawValue(MediaDelivery value) {
    return mediaDeliveryTexts.text(value);
}
constexpr std::optional<MediaDelivery> mediaDeliveryFromRawValue(std::string_view text) {
    return mediaDeliveryTexts.parse(text);
}

}  // namespace orvanta
