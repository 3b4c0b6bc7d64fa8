#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Base/Json.hpp"
#include "Orvantis/Wire/MediaControlRequest.hpp"
#include "Orvantis/Wire/MediaKeyRequest.hpp"
#include "Orvantis/Wire/MediaSeekRequest.hpp"
#include "Orvantis/Wire/MediaStatusRequest.hpp"
#include "Orvantis/Wire/MediaWindowFocusRequest.hpp"

namespace orvanta {

// A command's text value is decoded only up to this many UTF-8 bytes; a longer one is not even
// parsed.
inline constexpr std::size_t maximumCommandPayloadBytes = 8192;

// The record held in a command's text value, or none when the text is too long or does not
// decode. Why it failed is of no use to the caller and is dropped. Safe on any thread.
template <class Record>
std::optional<Record> decodeCommandPayload(std::string_view text) {
    if (text.size() > maximumCommandPayloadBytes) return std::nullopt;
    auto json = base::parseJson(text);
    if (!json) return std::nullopt;
    auto record = Record::fromJson(*json);
    if (!record) return std::nullopt;
    return std::move(*record);
}

inline std::optional<MediaKeyRequest> decodeMediaKeyRequest(std::string_view text) {
    return decodeCommandPayload<MediaKeyRequest>(text);
}
// The hold phase a media key request in a command's text value names; none when there is no text,
// it does not decode or it names no phase.
inline std::optional<MediaKeyRequest::HoldPhase> decodeMediaKeyHoldPhase(const std::string* text) {
    if (!text) return std::nullopt;
    auto request = decodeMediaKeyRequest(*text);
    return request ? request->holdPhase : std::nullopt;
}
inline std::optional<MediaStatusRequest> decodeMediaStatusRequest(std::string_view text) {
    return decodeCommandPayload<MediaStatusRequest>(text);
}
inline std::optional<MediaControlRequest> decodeMediaControlRequest(std::string_view text) {
    return decodeCommandPayload<MediaControlRequest>(text);
}
inline std::optional<MediaSeekRequest> decodeMediaSeekRequest(std::string_view text) {
    return decodeCommandPayload<MediaSeekRequest>(text);
}
inline std::optional<MediaWindowFocusRequest> decodeMediaWindowFocusRequest(std::string_view text) {
    return decodeCommandPayload<MediaWindowFocusRequest>(text);
}

}  // namespace orvanta
