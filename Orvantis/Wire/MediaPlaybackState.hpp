/*
 * Pairs playback states with their wire texts. Here unknown is a real state with a text of its
 * own, whereas parsing an unlisted text such as "Paused" gives an empty optional.
 */
#pragma once

#include <optional>
#include <string_view>

#include "Orvantis/Wire/RawValueTable.hpp"

namespace orvanta {

enum class MediaPlaybackState { playing, paused, unknown, unavailable };

inline constexpr RawValueTable<MediaPlaybackState, 4> mediaPlaybackStateTexts{
    {"playing", "paused", "unknown", "unavailable"}};

constexpr std::string_view rawValue(MediaPlaybackState value) {
    return mediaPlaybackStateTexts.text(value);
}
constexpr std::optional<MediaPlaybackState> mediaPlaybackStateFromRawValue(std::string_view text) {
    return mediaPlaybackStateTexts.parse(text);
}

}  // namespace orvanta
