#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Json.hpp"
#include "Orvantis/Pointer/PointerEnumerations.hpp"
#include "Orvantis/Wire/MotionSpace.hpp"

namespace orvanta {

// A pointer command's JSON text is decoded only up to this many UTF-8 bytes.
inline constexpr std::size_t maximumPointerPayloadBytes = 1024;

// The one payload of the pointer event commands, with the phone's compact keys. Each command
// reads the fields it needs.
struct PointerEventPayload {
    std::uint64_t sessionID = 0;                            // "s"
    std::uint64_t sequence = 0;                             // "q"
    std::optional<double> deltaX{};                         // "x"
    std::optional<double> deltaY{};                         // "y"
    std::optional<PointerButton> button{};                  // "b"
    std::optional<bool> isDown{};                           // "d"
    std::optional<std::int64_t> clickCount{};               // "c"
    std::optional<PointerScrollPhase> scrollPhase{};        // "p"
    std::optional<std::string> realtimeToken{};             // "t"
    std::optional<std::int64_t> createdAtMilliseconds{};    // "a"
    std::optional<std::uint32_t> gestureID{};               // "g"
    std::optional<double> finalCumulativeX{};               // "fx"
    std::optional<double> finalCumulativeY{};               // "fy"
    std::optional<std::uint16_t> finalButtonMask{};         // "fb"
    std::optional<MotionPhase> motionPhase{};               // "mp"
    std::optional<PointerTrackpadAction> trackpadAction{};  // "ta"

    static base::JsonResult<PointerEventPayload> fromJson(const base::Json& json);
    base::Json toJson() const;

    bool operator==(const PointerEventPayload&) const = default;
};

// What the phone proposes when it opens a pointer session.
struct PointerSessionStartPayload {
    std::uint64_t sessionID = 0;
    std::int64_t protocolVersion = 0;
    MotionSpace motionSpace = MotionSpace::appAcceleratedV1;
    std::vector<std::string> capabilities{};
    std::optional<std::string> benchmarkRunID{};

    static base::JsonResult<PointerSessionStartPayload> fromJson(const base::Json& json);
    base::Json toJson() const;

    bool operator==(const PointerSessionStartPayload&) const = default;
};

// The record in a pointer command's text, or none when the text is too long or does not decode.
template <class Record>
std::optional<Record> decodePointerPayload(std::string_view text) {
    if (text.size() > maximumPointerPayloadBytes) return std::nullopt;
    auto json = base::parseJson(text);
    if (!json || !json->is_object()) return std::nullopt;
    auto record = Record::fromJson(*json);
    if (!record) return std::nullopt;
    return std::move(*record);
}

// Whether a payload stamped at `createdAtMilliseconds` on the phone's wall clock is at most
// `maximumAgeMilliseconds` old and at most 250 ms in the future at wall time `nowSeconds`.
// Arithmetic that would overflow makes it stale rather than wrap into freshness.
bool isPayloadFresh(std::int64_t createdAtMilliseconds, std::int64_t maximumAgeMilliseconds,
                    double nowSeconds);

}  // namespace orvanta
