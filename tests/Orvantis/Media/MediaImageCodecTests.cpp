#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include "Orvantis/Media/MediaImageCodec.hpp"

namespace {

using namespace orvanta;

// The area average taken the plain way, pixel by pixel over the source area each output pixel
// covers (every touched source pixel counting fully when enlarging), with premultiplied alpha.
RgbaImage areaAverageByPixel(const RgbaImage& image, int width, int height) {
    RgbaImage out{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    const double scaleX = double(image.width) / width;
    const double scaleY = double(image.height) / height;
    for (int y = 0; y < height; ++y) {
        const double top = y * scaleY;
        const double bottom = std::max(top + 1e-9, (y + 1) * scaleY);
        for (int x = 0; x < width; ++x) {
            const double left = x * scaleX;
            const double right = std::max(left + 1e-9, (x + 1) * scaleX);
            double sum[4] = {0, 0, 0, 0};
            double total = 0;
            for (int sy = int(top); sy < std::min(image.height, int(std::ceil(bottom))); ++sy) {
                const double wy = std::min<double>(bottom, sy + 1) - std::max<double>(top, sy);
                for (int sx = int(left); sx < std::min(image.width, int(std::ceil(right))); ++sx) {
                    const double wx = std::min<double>(right, sx + 1) - std::max<double>(left, sx);
                    const double weight = (scaleX < 1 ? 1.0 : wx) * (scaleY < 1 ? 1.0 : wy);
                    const auto* p = &image.pixels[(std::size_t(sy) * image.width + sx) * 4];
                    const double alpha = p[3] / 255.0;
                    for (int c = 0; c < 3; ++c) sum[c] += p[c] * alpha * weight;
                    sum[3] += alpha * weight;
                    total += weight;
                }
            }
            auto* q = &out.pixels[(std::size_t(y) * width + x) * 4];
            if (total <= 0 || sum[3] <= 0) continue;
            for (int c = 0; c < 3; ++c)
                q[c] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[c] / sum[3]), 0L, 255L));
            q[3] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[3] / total * 255.0), 0L, 255L));
        }
    }
    return out;
}

// Random colours; alpha opaque, on or off, or anything.
enum class AlphaKind { opaque, cutOut, partial };

RgbaImage randomPixels(int width, int height, AlphaKind alpha, unsigned seed) {
    std::mt19937 random(seed);
    RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        const auto value = static_cast<std::uint8_t>(random() & 0xFF);
        if (i % 4 != 3) {
            image.pixels[i] = value;
        } else {
            image.pixels[i] = alpha == AlphaKind::opaque   ? 255
                              : alpha == AlphaKind::cutOut ? (value & 1 ? 255 : 0)
                                                           : value;
        }
    }
    return image;
}

// The resampler works one axis at a time; it must give exactly the plain average, since the
// icon ladder's byte bound is decided on its pixels.
TEST(MediaImageResize, EqualsThePlainAreaAverageForEveryShapeOfScaling) {
    struct Case {
        int fromWidth, fromHeight, toWidth, toHeight;
    };
    const Case cases[] = {
        {256, 256, 720, 720},  // enlarging by a fraction
        {720, 720, 512, 512},  // shrinking by a fraction
        {720, 720, 64, 64},    // shrinking many pixels into one
        {100, 37, 720, 720},   // stretched: enlarged more in one direction
        {300, 40, 64, 90},     // shrunk one way, enlarged the other
        {7, 3, 2, 5},         {1, 1, 3, 3}, {3, 3, 1, 1},
    };
    for (const auto& c : cases) {
        for (const auto alpha : {AlphaKind::opaque, AlphaKind::cutOut, AlphaKind::partial}) {
            const auto image =
                randomPixels(c.fromWidth, c.fromHeight, alpha, unsigned(c.fromWidth + c.toWidth));
            const auto resized = resizeImage(image, c.toWidth, c.toHeight);
            const auto expected = areaAverageByPixel(image, c.toWidth, c.toHeight);
            ASSERT_EQ(resized.width, c.toWidth);
            ASSERT_EQ(resized.height, c.toHeight);
            EXPECT_TRUE(resized.pixels == expected.pixels)
                << c.fromWidth << "×" << c.fromHeight << " to " << c.toWidth << "×" << c.toHeight
                << ", alpha kind " << int(alpha);
        }
    }
}

TEST(MediaImageResize, TransparentPixelsLendNoColour) {
    // Opaque red beside transparent blue: the average is red at half cover.
    const RgbaImage pair{2, 1, {255, 0, 0, 255, 0, 0, 255, 0}};
    EXPECT_EQ(resizeImage(pair, 1, 1).pixels, (std::vector<std::uint8_t>{255, 0, 0, 128}));
    const RgbaImage clear{2, 2, std::vector<std::uint8_t>(16, 0)};
    EXPECT_EQ(resizeImage(clear, 1, 1).pixels, (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

}  // namespace
