/*
 * Gives each control availability a fixed wire text and converts in both directions through one
 * shared table, which MediaSource uses to write and read its availability field.
 */
#pragma once

#include <optional>
#include <string_view>

#include "Orvantis/Wire/RawValueTable.hpp"

namespace orvanta {

enum class MediaControlAvailability {
    ready,
    requiresForeground,
    permissionRequired,
    unsupported,
    notRunning,
    validationRequired
};

// Position links the two lists: notRunning is case 4, so its text is texts[4]. Insert a new case
// and its text at the same index and raise the 6.
inline constexpr RawValueTable<MediaControlAvailability, 6> mediaControlAvailabilityTexts{
    {"ready", "requiresForeground", "permissionRequired", "unsupported", "notRunning", "validationRequired"}};

constexpr std::string_view rawValue(MediaControlAvailability value) {
    return mediaControlAvailabilityTexts.text(value);
}
constexpr std::optional<MediaControlAvailability> mediaControlAvailabilityFromRawValue(
    std::string_view text) {
    return mediaControlAvailabilityTexts.parse(text);
}

}  // namespace orvanta
