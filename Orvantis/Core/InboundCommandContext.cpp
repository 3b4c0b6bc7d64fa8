/*
 * Hashes a command context by folding the seven fields that equality compares into one seed, so
 * equal contexts hash alike.
 */
#include "Orvantis/Core/InboundCommandContext.hpp"

#include <functional>
#include <string_view>

namespace {

void combine(std::size_t& seed, std::size_t value) {
    // The shifts of the running seed make the order of the calls matter.
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

std::size_t std::hash<orvanta::InboundCommandContext>::operator()(
    const orvanta::InboundCommandContext& context) const noexcept {
    std::size_t seed = 0;
    combine(seed, std::hash<std::string_view>{}(orvanta::rawValue(context.routeKind)));
    combine(seed, std::hash<base::Uuid>{}(context.connectionID));
    combine(seed, std::hash<std::string>{}(context.deviceID));
    combine(seed, std::hash<std::string>{}(context.peerDisplayName));
    // Presence is mixed in separately because value_or(0) alone would treat an absent time and a
    // time of 0 alike.
    combine(seed, context.socketReceivedAtMicros.has_value());
    combine(seed, std::hash<std::uint64_t>{}(context.socketReceivedAtMicros.value_or(0)));
    combine(seed, context.requiresBoundCommandSignature);
    combine(seed, context.isWithinCommandWindow);
    return seed;
}
