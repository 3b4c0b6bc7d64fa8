/*
 * Holds what a phone is told when a pointer session opens: the protocol and motion space, then how
 * to reach the realtime channel.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Base/Json.hpp"
#include "Orvantis/Wire/MotionSpace.hpp"
#include "Orvantis/Wire/PointerRealtimeTransport.hpp"

namespace orvanta {

// The answer that opens a pointer session's realtime channel.
struct PointerSessionParameters {
    std::int64_t protocolVersion = 0;
    MotionSpace motionSpace = MotionSpace::appAcceleratedV1;
    // Order counts in the comparison below: the same names listed in a different order make two
    // records unequal.
    std::vector<std::string> capabilities{};
    PointerRealtimeTransport realtimeTransport = PointerRealtimeTransport::webSocket;
    std::uint16_t realtimePort = 0;
    std::string realtimeToken{};
    // Optional because 0 is itself a possible prefix and could not also mean that none was given.
    std::optional<std::uint32_t> noncePrefix{};
    std::int64_t maximumDatagramSize = 0;
    std::int64_t serverTimeMilliseconds = 0;

    static base::JsonResult<PointerSessionParameters> fromJson(const base::Json& json);
    base::Json toJson() const;

    bool operator==(const PointerSessionParameters&) const = default;
};

}  // namespace orvanta
