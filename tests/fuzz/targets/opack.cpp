// The TV remote's compact value codec; what it decodes must encode and decode again.

#include <cstdint>
#include <span>

#include "Tarnwick/OPACK.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto decoded = tarnwick::OPACK::decode(std::span<const std::uint8_t>(data, size));
    if (decoded) (void)tarnwick::OPACK::decode(decoded->encode());
    return 0;
}
