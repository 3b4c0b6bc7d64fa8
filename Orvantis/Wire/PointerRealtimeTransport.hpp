/*
 * Pairs the realtime transports with their wire texts for use in PointerSessionParameters.
 * Matching is exact, so "webSocket" is found at index 0 while "websocket" gives an empty optional.
 */
#pragma once

#include <optional>
#include <string_view>

#include "Orvantis/Wire/RawValueTable.hpp"

namespace orvanta {

enum class PointerRealtimeTransport { webSocket, udp };

inline constexpr RawValueTable<PointerRealtimeTransport, 2> pointerRealtimeTransportTexts{
    {"webSocket", "udp"}};

constexpr std::string_view rawValue(PointerRealtimeTransport transport) {
    return pointerRealtimeTransportTexts.text(transport);
}
constexpr std::optional<PointerRealtimeTransport> pointerRealtimeTransportFromRawValue(
    std::string_view text) {
    return pointerRealtimeTransportTexts.parse(text);
}

}  // namespace orvanta
