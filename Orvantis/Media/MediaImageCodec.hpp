#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "Base/Bytes.hpp"

namespace orvanta {

// 8-bit RGBA pixels, rows top to bottom, alpha not premultiplied.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels{};
};

enum class ImageFormat { png, jpeg, heic };

// What an image file's header says, read without decoding its pixels.
struct ImageHeader {
    ImageFormat format = ImageFormat::png;
    int width = 0;
    int height = 0;
    std::optional<int> orientation{};  // the EXIF orientation, 1 to 8, when the file carries one
};

// Decoding refuses images of more pixels than this, before any pixel memory is taken.
inline constexpr std::int64_t maximumDecodedPixels = 16'777'216;

std::optional<ImageHeader> readImageHeader(std::span<const std::uint8_t> data);
// Decodes PNG, JPEG or HEIC, upright (the EXIF orientation applied); none for anything else, a
// damaged file or one over the pixel cap.
std::optional<RgbaImage> decodeImage(std::span<const std::uint8_t> data,
                                     std::int64_t maximumPixels = maximumDecodedPixels);

// Resamples to exactly width × height (stretching when the aspect differs), averaging with
// premultiplied alpha so that transparent pixels do not bleed their colour.
RgbaImage resizeImage(const RgbaImage& image, int width, int height);

std::optional<base::Bytes> encodePng(const RgbaImage& image);
// The same PNG, but none as soon as it grows past `limit` bytes: a search for the first image that
// fits a bound need not finish a large one.
std::optional<base::Bytes> encodePngWithin(const RgbaImage& image, std::size_t limit);
// Transparent areas become white. `quality` from 0 to 1.
std::optional<base::Bytes> encodeJpeg(const RgbaImage& image, double quality);
std::optional<base::Bytes> encodeHeic(const RgbaImage& image, double quality);

}  // namespace orvanta
