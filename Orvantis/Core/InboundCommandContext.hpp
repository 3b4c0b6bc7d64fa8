#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "Base/Uuid.hpp"
#include "Orvantis/Core/ConnectionRouteKind.hpp"

namespace orvanta {

// Where one inbound command or motion packet came from.
struct InboundCommandContext {
    ConnectionRouteKind routeKind = ConnectionRouteKind::secureWebSocket;
    base::Uuid connectionID{};
    std::string deviceID{};  // as the connection's accepted hello gave it
    std::string peerDisplayName{};
    std::optional<std::uint64_t> socketReceivedAtMicros{};  // uptime; motion packets only
    bool requiresBoundCommandSignature = false;
    bool isWithinCommandWindow = false;

    bool operator==(const InboundCommandContext&) const = default;
};

}  // namespace orvanta

template <>
struct std::hash<orvanta::InboundCommandContext> {
    std::size_t operator()(const orvanta::InboundCommandContext& context) const noexcept;
};
