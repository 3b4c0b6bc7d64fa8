#include "Orvantis/Media/MediaImageEncoding.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <system_error>
#include <thread>
#include <vector>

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

std::optional<base::Bytes> heicWithinIconLimit(const RgbaImage& image, double quality) {
    auto heic = encodeHeic(image, quality);
    if (!heic || heic->size() > appIconByteLimit) return std::nullopt;
    return heic;
}

struct IconHeicRung {
    const RgbaImage* image = nullptr;
    double quality = 0;
    std::optional<base::Bytes> fitting;
};

// The first rung, in order, whose HEIC fits the icon bound; up to `threads` encode at once, the
// calling thread among them.
std::optional<base::Bytes> firstFittingHeic(std::vector<IconHeicRung>& rungs, std::size_t threads) {
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> firstFit{rungs.size()};
    auto work = [&] {
        for (;;) {
            const std::size_t index = next.fetch_add(1);
            // A rung after one that fits can no longer be the answer.
            if (index >= rungs.size() || index > firstFit.load()) return;
            auto& rung = rungs[index];
            rung.fitting = heicWithinIconLimit(*rung.image, rung.quality);
            if (!rung.fitting) continue;
            auto known = firstFit.load();
            while (index < known && !firstFit.compare_exchange_weak(known, index)) {
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        try {
            for (std::size_t i = 1; i < std::min(threads, rungs.size()); ++i) helpers.emplace_back(work);
        } catch (const std::system_error&) {
            // No thread to be had: the ones there are do the rest.
        }
        work();
    }
    const auto found = firstFit.load();
    if (found >= rungs.size()) return std::nullopt;
    return std::move(rungs[found].fitting);
}

}  // namespace

std::optional<RgbaImage> scaledSquareImage(const RgbaImage& image, int side) {
    if (side < 1 || image.width < 1 || image.height < 1) return std::nullopt;
    return resizeImage(image, side, side);
}

std::optional<std::string> encodeIconImage(const RgbaImage& image, std::size_t rungsAtOnce) {
    if (rungsAtOnce <= 1) {
        for (const int side : appIconSides) {
            const auto scaled = scaledSquareImage(image, side);
            if (!scaled) return std::nullopt;
            if (const auto png = encodePngWithin(*scaled, appIconByteLimit)) return base::base64Encode(*png);
            for (const double quality : appIconHeicQualities) {
                if (auto heic = heicWithinIconLimit(*scaled, quality)) return base::base64Encode(*heic);
            }
        }
        return std::nullopt;
    }
    // The same ladder, several rungs at a time. The PNGs come first, one side after another up to
    // the first that fits: they are cheap, and once the PNG at one side fits only the HEICs of the
    // larger sides can come before it. Those are then encoded in ladder order by the threads, and
    // the first that fits wins; a rung after a fitting one is not started (one under way is left
    // to finish and thrown away). Every rung before the answer is tried, as one after another.
    std::vector<RgbaImage> scaled;  // the sides before the first whose PNG fits
    std::optional<base::Bytes> fittingPng;
    for (const int side : appIconSides) {
        auto square = scaledSquareImage(image, side);
        if (!square) break;  // no rung from this side on
        fittingPng = encodePngWithin(*square, appIconByteLimit);
        if (fittingPng) break;
        scaled.push_back(std::move(*square));
    }
    if (fittingPng && scaled.empty()) return base::base64Encode(*fittingPng);
    std::vector<IconHeicRung> rungs;
    for (std::size_t side = 0; side < scaled.size(); ++side) {
        for (const double quality : appIconHeicQualities) rungs.push_back({&scaled[side], quality, {}});
    }
    if (const auto heic = firstFittingHeic(rungs, rungsAtOnce)) return base::base64Encode(*heic);
    if (fittingPng) return base::base64Encode(*fittingPng);
    return std::nullopt;
}

std::optional<std::string> encodeAppIcon(std::span<const std::uint8_t> iconFile, std::size_t rungsAtOnce) {
    const auto image = decodeImage(iconFile);
    if (!image) return std::nullopt;
    const auto canvas = scaledSquareImage(*image, appIconCanvas);
    if (!canvas) return std::nullopt;
    return encodeIconImage(*canvas, rungsAtOnce);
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
