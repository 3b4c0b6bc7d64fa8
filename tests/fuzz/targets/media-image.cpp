// Artwork and icons as the media sessions receive them from players and icon themes: the header
// reader, then the decoder (PNG, JPEG, HEIC) within its pixel limit.

#include <cstdint>
#include <span>

#include "Orvantis/Media/MediaImageCodec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)orvanta::readImageHeader(bytes);
    // A smaller limit than the product's keeps each run short; the limit checks are the same.
    (void)orvanta::decodeImage(bytes, 1 << 20);
    return 0;
}
