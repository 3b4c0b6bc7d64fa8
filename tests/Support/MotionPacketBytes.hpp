#pragma once

#include <bit>
#include <cstdint>
#include <vector>

namespace testsupport {

// One 52-byte "RPTR" motion packet as a phone sends it: session, gesture, sequence, the phone's
// clock in microseconds, the gesture's cumulative motion and its phase (0 begins, 1 moves, 2 ends).
inline std::vector<std::uint8_t> motionPacketBytes(std::uint64_t session, std::uint32_t gesture,
                                                   std::uint32_t sequence, std::uint64_t senderMicros,
                                                   double x, double y, std::uint8_t phase) {
    std::vector<std::uint8_t> bytes{'R', 'P', 'T', 'R', 1, 1, 0, 0};
    auto put = [&](std::uint64_t value, int width) {
        for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    };
    put(session, 8);
    put(gesture, 4);
    put(sequence, 4);
    put(senderMicros, 8);
    put(std::bit_cast<std::uint64_t>(x), 8);
    put(std::bit_cast<std::uint64_t>(y), 8);
    put(0, 2);
    bytes.push_back(phase);
    bytes.push_back(0);
    return bytes;
}

}  // namespace testsupport
