// The pairing items inside the TV remote's pair-setup and pair-verify messages.

#include <cstdint>
#include <span>

#include "Tarnwick/TLV8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)tarnwick::decodeTLV8(std::span<const std::uint8_t>(data, size));
    return 0;
}
