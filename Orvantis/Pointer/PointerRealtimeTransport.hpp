/*
 * Names the two transports and converts them to and from text; the spellings must match in both
 * directions for a value to survive the round trip, and matching is exact, so "UDP" yields none.
 */
#pragma once

#include <optional>
#include <string_view>

namespace orvanta {

// The channel a pointer session's motion travels on.
enum class PointerRealtimeTransport { webSocket, udp };

inline std::string_view toString(PointerRealtimeTransport transport) {
    return transport == PointerRealtimeTransport::webSocket ? "webSocket" : "udp";
}

inline std::optional<PointerRealtimeTransport> pointerRealtimeTransportFromString(std::string_view text) {
    if (text == "webSocket") return PointerRealtimeTransport::webSocket;
    if (text == "udp") return PointerRealtimeTransport::udp;
    return std::nullopt;
}

}  // namespace orvanta
