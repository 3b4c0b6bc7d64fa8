#pragma once

#include <array>
#include <string_view>

namespace orvanta {

// What this computer's pointer server offers every pointer session, in the order the phone
// receives them.
inline constexpr std::array<std::string_view, 10> pointerServerCapabilities{
    "binaryMotion52", "finalCheckpoint",  "latestOnly",   "trackpadActionsV1", "scrollMomentumV1",
    "tabSwitchingV1", "scrollSnapshotV1", "voiceInputV1", "voiceInputLiveV1",  "voiceInputFieldEditV1"};

// Added when a session's motion travels over its own UDP channel: the datagram size and the
// cadence probe.
inline constexpr std::array<std::string_view, 2> pointerUDPCapabilities{"udpMotion92", "udpCadenceProbe56"};

}  // namespace orvanta
