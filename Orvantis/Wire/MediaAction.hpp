/*
 * Defines the media actions, maps them to their texts and back through one table, and tells track
 * changes from playback changes.
 */
#pragma once

#include <optional>
#include <string_view>

#include "Orvantis/Wire/RawValueTable.hpp"

namespace orvanta {

enum class MediaAction { toggle, play, pause, next, previous };

// The texts follow the order of the enumerators, and the count must grow with them.
inline constexpr RawValueTable<MediaAction, 5> mediaActionTexts{
    {"toggle", "play", "pause", "next", "previous"}};

constexpr std::string_view rawValue(MediaAction value) {
    return mediaActionTexts.text(value);
}
constexpr std::optional<MediaAction> mediaActionFromRawValue(std::string_view text) {
    return mediaActionTexts.parse(text);
}

// Next and previous change the track rather than the playing state.
constexpr bool isTrackNavigation(MediaAction action) {
    return action == MediaAction::next || action == MediaAction::previous;
}

}  // namespace orvanta
