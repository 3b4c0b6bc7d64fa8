/*
 * Describes the origin of an inbound command or packet as a plain value that can be compared and
 * used as a key in unordered containers. Equality and the hash cover the same seven members, which
 * keeps equal contexts on equal hashes.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Base/Uuid.hpp"
#include "Orvantis/SecureControl/ConnectionRouteKind.hpp"

namespace orvanta {

// Where one inbound command or motion packet came from.
struct InboundCommandContext {
    ConnectionRouteKind routeKind = ConnectionRouteKind::secureWebSocket;
    base::Uuid connectionID;
    std::string deviceID;
    std::string peerDisplayName;
    std::optional<std::uint64_t> socketReceivedAtMicros;
    bool requiresBoundCommandSignature = false;
    bool isWithinCommandWindow = false;

    bool operator==(const InboundCommandContext&) const = default;
};

}  // namespace orvanta

template <>
struct std::hash<orvanta::InboundCommandContext> {
    std::size_t operator()(const orvanta::InboundCommandContext& context) const noexcept {
        std::size_t seed = 0;
        const auto combine = [&seed](std::size_t value) {
            // The running seed is shifted into each step, so the order of the calls below counts:
            // swapping the device identifier and the display name normally gives another hash.
            seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        };
        combine(std::hash<std::string_view>{}(orvanta::toString(context.routeKind)));
        combine(std::hash<base::Uuid>{}(context.connectionID));
        combine(std::hash<std::string>{}(context.deviceID));
        combine(std::hash<std::string>{}(context.peerDisplayName));
        // Hashed apart from the value, because a missing time and a time of 0 both feed 0 into the
        // next step yet compare unequal.
        combine(context.socketReceivedAtMicros.has_value());
        combine(std::hash<std::uint64_t>{}(context.socketReceivedAtMicros.value_or(0)));
        combine(context.requiresBoundCommandSignature);
        combine(context.isWithinCommandWindow);
        return seed;
    }
};
