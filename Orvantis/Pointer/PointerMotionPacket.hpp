#pragma once

#include <cstdint>
#include <span>

namespace orvanta {

// Binary motion packets start with the magic "RPTR"; anything else on the socket is an envelope.
// Looking at four bytes keeps the high-rate motion path clear of JSON work.
inline bool isMotionPacket(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 4 && bytes[0] == 'R' && bytes[1] == 'P' && bytes[2] == 'T' && bytes[3] == 'R';
}

}  // namespace orvanta
