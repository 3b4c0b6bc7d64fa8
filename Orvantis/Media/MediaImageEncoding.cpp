#include "Orvantis/Media/MediaImageEncoding.hpp"

#include <algorithm>
#include <cmath>

#include "Base/Base64.hpp"

namespace orvanta {
namespace {

constexpr int artworkLimits[] = {720, 512, 384, 256, 128};
constexpr double artworkQualities[] = {0.88, 0.78, 0.68};

// The long side becomes at most `limit` and never grows.
RgbaImage thumbnail(const RgbaImage& image, int limit) {
    const int longSide = std::max(image.width, image.height);
    const int target = std::min(limit, longSide);
    if (target == longSide) return image;
    const double scale = double(target) / longSide;
    const int width = std::max(1, int(std::lround(image.width * scale)));
    const int height = std::max(1, int(std::lround(image.height * scale)));
    return resizeImage(image, width, height);
}

}  // namespace

std::optional<RgbaImage> scaledSquareImage(const RgbaImage& image, int side) {
    if (side < 1 || image.width < 1 || image.height < 1) return std::nullopt;
    return resizeImage(image, side, side);
}

std::optional<std::string> encodeIconImage(const RgbaImage& image) {
    for (const int side : appIconSides) {
        const auto scaled = scaledSquareImage(image, side);
        if (!scaled) return std::nullopt;
        if (const auto png = encodePngWithin(*scaled, appIconByteLimit)) return base::base64Encode(*png);
        for (const double quality : appIconHeicQualities) {
            if (const auto heic = encodeHeic(*scaled, quality); heic && heic->size() <= appIconByteLimit) {
                return base::base64Encode(*heic);
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> encodeAppIcon(std::span<const std::uint8_t> iconFile) {
    const auto image = decodeImage(iconFile);
    if (!image) return std::nullopt;
    const auto canvas = scaledSquareImage(*image, appIconCanvas);
    if (!canvas) return std::nullopt;
    return encodeIconImage(*canvas);
}

std::optional<base::Bytes> normalizeArtworkData(std::span<const std::uint8_t> data) {
    if (data.size() > artworkInputLimit) return std::nullopt;
    const auto header = readImageHeader(data);
    if (!header || header->width < 1 || header->height < 1) return std::nullopt;
    if (header->format == ImageFormat::jpeg && std::max(header->width, header->height) <= 720 &&
        data.size() <= artworkByteLimit && header->orientation.value_or(1) == 1) {
        return base::Bytes(data.begin(), data.end());
    }
    const auto image = decodeImage(data);
    if (!image) return std::nullopt;
    for (const int limit : artworkLimits) {
        const auto small = thumbnail(*image, limit);
        for (const double quality : artworkQualities) {
            if (auto jpeg = encodeJpeg(small, quality); jpeg && jpeg->size() <= artworkByteLimit) return jpeg;
        }
    }
    return std::nullopt;
}

}  // namespace orvanta
