/*
 * Gives the two message routes a text form and parses it back. Parsing compares against toString
 * over the list of kinds, so the spellings live in one place.
 */
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace orvanta {

// The road a phone's message took.
enum class ConnectionRouteKind { secureWebSocket, udpRealtime };

inline constexpr std::array<ConnectionRouteKind, 2> allConnectionRouteKinds{
    ConnectionRouteKind::secureWebSocket, ConnectionRouteKind::udpRealtime};

inline std::string_view toString(ConnectionRouteKind kind) {
    // Everything but secureWebSocket falls to the second name, so a third kind needs its own case
    // here as well as a place in the array.
    return kind == ConnectionRouteKind::secureWebSocket ? "secureWebSocket" : "udpRealtime";
}

inline std::optional<ConnectionRouteKind> connectionRouteKindFromString(std::string_view text) {
    for (auto kind : allConnectionRouteKinds) {
        if (toString(kind) == text) return kind;
    }
    return std::nullopt;
}

}  // namespace orvanta
