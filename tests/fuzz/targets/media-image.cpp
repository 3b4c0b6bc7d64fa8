// Artwork and icons as the media sessions receive them from players and icon themes: the header
// reader, then the decoder (PNG, JPEG, HEIC) within its pixel limit.

#include <cstddef>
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

// Decoding may rightly expand the bytes up to the pixel limit (four bytes a pixel, and the
// decoders' own planes and rows beside it), never past it.
extern "C" std::size_t orvantaFuzzAllocationAllowance(std::size_t inputSize) {
    return (std::size_t{16} << 20) + 64 * inputSize;
}
