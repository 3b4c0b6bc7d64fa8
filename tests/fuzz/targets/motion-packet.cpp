// A motion or scroll packet as the pointer reads it from the control connection: the kind byte
// picks the decoder.

#include <cstdint>
#include <span>

#include "Orvantis/Pointer/PointerMotionPacket.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> packet(data, size);
    if (!orvanta::isMotionPacket(packet)) return 0;
    if (orvanta::motionPacketKind(packet) == orvanta::motionPacketKindScroll) {
        (void)orvanta::decodeScrollPacket(packet);
    } else {
        (void)orvanta::decodeMotionPacket(packet);
    }
    return 0;
}
