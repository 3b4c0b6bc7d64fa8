#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "Base/Bytes.hpp"
#include "Orvantis/Media/MediaImageCodec.hpp"

namespace orvanta {

inline constexpr std::size_t appIconByteLimit = 24000;
inline constexpr std::size_t artworkByteLimit = 48000;
inline constexpr std::size_t artworkInputLimit = 8000000;
inline constexpr int appIconCanvas = 720;
// The icon ladder's rungs: each side as PNG, then as HEIC at each quality.
inline constexpr std::array<int, 5> appIconSides{720, 512, 256, 128, 64};
inline constexpr std::array<double, 2> appIconHeicQualities{0.9, 0.8};

// An icon file (PNG, JPEG or HEIC) drawn on a 720-pixel square and then encoded at the first
// side and format of the ladder that fits 24000 bytes, as base64; none when no rung fits.
// `rungsAtOnce` bounds how many rungs are encoded at the same time (on threads of the call's
// own); the answer is the same whatever it is.
std::optional<std::string> encodeAppIcon(std::span<const std::uint8_t> iconFile, std::size_t rungsAtOnce = 1);
// The ladder alone: sides 720, 512, 256, 128, 64, each as PNG, then HEIC at 0.9 and 0.8.
std::optional<std::string> encodeIconImage(const RgbaImage& image, std::size_t rungsAtOnce = 1);
std::optional<RgbaImage> scaledSquareImage(const RgbaImage& image, int side);

// Any artwork as an upright JPEG of at most 720 pixels on its long side and 48000 bytes. A small
// upright JPEG passes unchanged, without being decoded.
std::optional<base::Bytes> normalizeArtworkData(std::span<const std::uint8_t> data);

}  // namespace orvanta
