#pragma once

#include <optional>
#include <string_view>

#include "Orvantis/Wire/RawValueTable.hpp"

namespace orvanta {

// How a message reached the application: the authenticated WebSocket, or a pointer session's
// encrypted UDP channel.
enum class ConnectionRouteKind { secureWebSocket, udpRealtime };

inline constexpr RawValueTable<ConnectionRouteKind, 2> connectionRouteKindTexts{
    {"secureWebSocket", "udpRealtime"}};

constexpr std::string_view rawValue(ConnectionRouteKind kind) {
    return connectionRouteKindTexts.text(kind);
}
constexpr std::optional<ConnectionRouteKind> connectionRouteKindFromRawValue(std::string_view text) {
    return connectionRouteKindTexts.parse(text);
}

}  // namespace orvanta
