/*
 * Defines a media key request together with the text tables for its two nested enumerations. The
 * .cpp reads texts with the parse functions here and writes them with the rawValue overloads.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Base/Json.hpp"
#include "Orvantis/Wire/MediaStatusRequest.hpp"
#include "Orvantis/Wire/RawValueTable.hpp"

namespace orvanta {

// A native media key, pressed once or held in phases.
struct MediaKeyRequest {
    enum class Key { rewind, fastForward };
    enum class HoldPhase { begin, repeatPress, end };

    MediaStatusRequest context{};
    std::string sourceID{};
    Key key = Key::rewind;
    // Empty for a key that is not held in phases.
    std::optional<HoldPhase> holdPhase{};

    static base::JsonResult<MediaKeyRequest> fromJson(const base::Json& json);
    base::Json toJson() const;

    bool operator==(const MediaKeyRequest&) const = default;
};

// Texts follow the declaration order of Key. Reordering the enumerators without the texts would
// still compile but would swap the two keys on the wire.
inline constexpr RawValueTable<MediaKeyRequest::Key, 2> mediaKeyTexts{{"rewind", "fastForward"}};
inline constexpr RawValueTable<MediaKeyRequest::HoldPhase, 3> mediaKeyHoldPhaseTexts{
    {"begin", "repeatPress", "end"}};

// Overloaded on the enumeration type, so a caller writes rawValue for either one and the argument
// picks the table.
constexpr std::string_view rawValue(MediaKeyRequest::Key key) {
    return mediaKeyTexts.text(key);
}
constexpr std::string_view rawValue(MediaKeyRequest::HoldPhase phase) {
    return mediaKeyHoldPhaseTexts.text(phase);
}
constexpr std::optional<MediaKeyRequest::Key> mediaKeyFromRawValue(std::string_view text) {
    return mediaKeyTexts.parse(text);
}
constexpr std::optional<MediaKeyRequest::HoldPhase> mediaKeyHoldPhaseFromRawValue(std::string_view text) {
    return mediaKeyHoldPhaseTexts.parse(text);
}

}  // namespace orvanta
