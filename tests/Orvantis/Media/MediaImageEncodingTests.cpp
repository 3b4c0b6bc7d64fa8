#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>

#include "Base/Base64.hpp"
#include "Orvantis/Media/MediaImageEncoding.hpp"
#include "Support/TemporaryDirectory.hpp"

// The HEVC encoder keeps a few buffers of its own for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\n";
}

namespace {

using namespace orvanta;

RgbaImage solid(int width, int height, std::array<std::uint8_t, 4> rgba) {
    RgbaImage image{width, height, {}};
    for (int i = 0; i < width * height; ++i)
        image.pixels.insert(image.pixels.end(), rgba.begin(), rgba.end());
    return image;
}

// Left half red, right half blue: a rotation shows in which half ends up on top.
RgbaImage halves(int width, int height) {
    RgbaImage image = solid(width, height, {255, 0, 0, 255});
    for (int y = 0; y < height; ++y) {
        for (int x = width / 2; x < width; ++x) {
            auto* p = &image.pixels[(std::size_t(y) * width + x) * 4];
            p[0] = 0;
            p[2] = 255;
        }
    }
    return image;
}

RgbaImage noise(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = (i % 4 == 3) ? 255 : random() & 0xFF;
    return image;
}

// Inserts an EXIF block with the orientation tag right after the JPEG's start marker.
base::Bytes withOrientation(const base::Bytes& jpeg, std::uint16_t orientation) {
    const std::uint8_t exif[] = {'E',
                                 'x',
                                 'i',
                                 'f',
                                 0,
                                 0,  // header
                                 'M',
                                 'M',
                                 0,
                                 42,
                                 0,
                                 0,
                                 0,
                                 8,  // big-endian TIFF, IFD at 8
                                 0,
                                 1,  // one entry
                                 0x01,
                                 0x12,
                                 0,
                                 3,
                                 0,
                                 0,
                                 0,
                                 1,  // orientation, SHORT, 1
                                 std::uint8_t(orientation >> 8),
                                 std::uint8_t(orientation),
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0};  // no next IFD
    base::Bytes out(jpeg.begin(), jpeg.begin() + 2);
    const std::size_t length = sizeof exif + 2;
    out.insert(out.end(), {0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length)});
    out.insert(out.end(), std::begin(exif), std::end(exif));
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// What ImageMagick, an independent reader, sees in the bytes: "FORMAT WIDTH HEIGHT".
std::string identify(const base::Bytes& bytes, const std::string& extra = "") {
    testsupport::TemporaryDirectory folder;
    const auto file = folder.path() / "image";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const auto command = "identify -format '%m %w %h" + extra + "' '" + file.string() + "' 2>/dev/null";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 256> buffer{};
        while (fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
        pclose(pipe);
    }
    return output;
}

TEST(MediaArtwork, SmallUprightJpegPassesByteForByte) {
    const auto jpeg = encodeJpeg(halves(600, 600), 0.5);
    ASSERT_TRUE(jpeg);
    ASSERT_LE(jpeg->size(), artworkByteLimit);
    EXPECT_EQ(normalizeArtworkData(*jpeg), jpeg);
    const auto orientationOne = withOrientation(*jpeg, 1);
    EXPECT_EQ(normalizeArtworkData(orientationOne), orientationOne);
}

TEST(MediaArtwork, RotatedJpegIsReencodedUprightAtItsOwnSize) {
    const auto jpeg = encodeJpeg(halves(600, 400), 0.8);
    ASSERT_TRUE(jpeg);
    const auto rotated = withOrientation(*jpeg, 6);
    const auto normalized = normalizeArtworkData(rotated);
    ASSERT_TRUE(normalized);
    EXPECT_NE(*normalized, rotated);
    EXPECT_EQ(identify(*normalized), "JPEG 400 600") << "turned upright, not enlarged to 720";
    // Orientation 6 turns the picture clockwise: the left (red) half ends up on top.
    EXPECT_EQ(identify(*normalized, " %[fx:p{200,20}.r>0.8&&p{200,20}.b<0.2]"), "JPEG 400 600 1");
    EXPECT_EQ(identify(*normalized, " %[fx:p{200,580}.b>0.8&&p{200,580}.r<0.2]"), "JPEG 400 600 1");
}

TEST(MediaArtwork, LargeTransparentPngBecomesASmallJpegOnWhite) {
    auto image = halves(3000, 2000);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 3000; ++x) image.pixels[(std::size_t(y) * 3000 + x) * 4 + 3] = 0;
    }
    const auto png = encodePng(image);
    ASSERT_TRUE(png);
    const auto normalized = normalizeArtworkData(*png);
    ASSERT_TRUE(normalized);
    EXPECT_LE(normalized->size(), artworkByteLimit);
    EXPECT_EQ(identify(*normalized), "JPEG 720 480");
    EXPECT_EQ(identify(*normalized, " %[fx:p{10,10}.r>0.97&&p{10,10}.g>0.97&&p{10,10}.b>0.97]"),
              "JPEG 720 480 1")
        << "transparent areas become white";
}

TEST(MediaArtwork, RefusesOversizedUndecodableAndOverCapInput) {
    base::Bytes oversized(artworkInputLimit + 1, 0xFF);
    oversized[1] = 0xD8;
    EXPECT_FALSE(normalizeArtworkData(oversized));
    const base::Bytes text{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    EXPECT_FALSE(normalizeArtworkData(text));
    // A valid PNG header that claims 100000 × 100000 pixels is refused before any pixel memory.
    auto png = *encodePng(solid(2, 2, {0, 0, 0, 255}));
    png[16] = 0, png[17] = 1, png[18] = 0x86, png[19] = 0xA0;
    png[20] = 0, png[21] = 1, png[22] = 0x86, png[23] = 0xA0;
    EXPECT_FALSE(decodeImage(png));
    EXPECT_FALSE(normalizeArtworkData(png));
}

// Chunk lengths are checked against the bytes before the decoder reserves room for a chunk: one
// that runs past the end refuses the file, while chunks that fit and bytes after the end decode.
TEST(MediaArtwork, APngChunkLongerThanTheFileIsRefused) {
    const auto png = *encodePng(solid(4, 3, {10, 20, 30, 255}));
    ASSERT_TRUE(decodeImage(png));
    // After the signature and the header chunk: a text chunk that claims 83 886 105 bytes and
    // brings 8 and its check value.
    base::Bytes longChunk(png.begin(), png.begin() + 8 + 25);
    const base::Bytes chunk{0x05, 0x00, 0x00, 0x19, 't', 'E', 'X', 't', 'a', 'b',
                            'c',  'd',  'e',  'f',  'g', 'h', 1,   2,   3,   4};
    longChunk.insert(longChunk.end(), chunk.begin(), chunk.end());
    longChunk.insert(longChunk.end(), png.begin() + 8 + 25, png.end());
    EXPECT_FALSE(decodeImage(longChunk));
    auto trailing = png;
    trailing.insert(trailing.end(), {'x', 'y', 'z'});
    EXPECT_TRUE(decodeImage(trailing)) << "bytes after the image's end are not its chunks";
}

TEST(MediaAppIcon, SimpleIconsStayPngAndDetailedOnesFallDownTheLadder) {
    const auto flat = encodePng(solid(256, 256, {10, 200, 30, 255}));
    ASSERT_TRUE(flat);
    const auto simple = encodeAppIcon(*flat);
    ASSERT_TRUE(simple);
    const auto simpleBytes = *base::base64Decode(*simple);
    EXPECT_LE(simpleBytes.size(), appIconByteLimit);
    EXPECT_EQ(identify(simpleBytes), "PNG 720 720");

    const auto detailed = encodeIconImage(noise(720, 720, 7));
    ASSERT_TRUE(detailed);
    const auto detailedBytes = *base::base64Decode(*detailed);
    EXPECT_LE(detailedBytes.size(), appIconByteLimit);
    const auto seen = identify(detailedBytes);
    EXPECT_TRUE(seen.starts_with("HEIC ") || seen == "PNG 64 64") << seen;
    EXPECT_NE(seen, "HEIC 720 720");
}

// Smooth colour waves: too many distinct colours for a small PNG, but easy for HEIC, so the
// ladder ends at a HEIC below the full side. `cutOut` makes the corners transparent.
RgbaImage waves(bool cutOut) {
    constexpr int side = 720;
    RgbaImage image{side, side, std::vector<std::uint8_t>(std::size_t(side) * side * 4)};
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const double fx = double(x) / side;
            const double fy = double(y) / side;
            auto* p = &image.pixels[(std::size_t(y) * side + x) * 4];
            p[0] = static_cast<std::uint8_t>(128 + 100 * std::sin((fx * 9 + fy * 3) * 0.3));
            p[1] = static_cast<std::uint8_t>(128 + 100 * std::sin((fy * 7 - fx * 2) * 0.3));
            p[2] = static_cast<std::uint8_t>(128 + 100 * std::cos((fx + fy) * 1.5));
            const int dx = x - side / 2;
            const int dy = y - side / 2;
            p[3] = cutOut && dx * dx + dy * dy > 340 * 340 ? 0 : 255;
        }
    }
    return image;
}

// The ladder's answer for a table of icons, one rung at a time and several at once: the same
// text, a PNG or a HEIC of a ladder side within the bound, that decodes to that side (with its
// transparency where it had some).
TEST(MediaAppIcon, LadderGivesTheFirstFittingRungWhetherRungsRunInTurnOrAtOnce) {
    auto cutOutFlat = solid(720, 720, {200, 40, 40, 255});
    for (int y = 0; y < 720; ++y) {
        for (int x = 0; x < 100; ++x) cutOutFlat.pixels[(std::size_t(y) * 720 + x) * 4 + 3] = 0;
    }
    struct Case {
        const char* name;
        RgbaImage image;
        std::string expected;  // the format and side, or a prefix of it
        bool transparentCorner;
    };
    const Case cases[] = {
        {"flat", solid(720, 720, {10, 200, 30, 255}), "PNG 720", false},
        {"flat, part transparent", cutOutFlat, "PNG 720", true},
        {"waves", waves(false), "HEIC ", false},
        {"waves, transparent corners", waves(true), "HEIC ", true},
        {"noise", noise(720, 720, 7), "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto inTurn = encodeIconImage(c.image, 1);
        ASSERT_TRUE(inTurn);
        EXPECT_EQ(encodeIconImage(c.image, 2), inTurn);
        EXPECT_EQ(encodeIconImage(c.image, 4), inTurn);
        const auto bytes = *base::base64Decode(*inTurn);
        EXPECT_LE(bytes.size(), appIconByteLimit);
        const auto header = readImageHeader(bytes);
        ASSERT_TRUE(header);
        const auto seen = std::string(header->format == ImageFormat::heic ? "HEIC " : "PNG ") +
                          std::to_string(header->width);
        EXPECT_TRUE(seen.starts_with(c.expected)) << seen;
        EXPECT_NE(seen, "HEIC 720") << "a picture this detailed does not fit at the full side";
        EXPECT_TRUE(std::ranges::find(appIconSides, header->width) != appIconSides.end()) << seen;
        const auto decoded = decodeImage(bytes);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, header->width);
        EXPECT_EQ(decoded->height, header->width);
        if (c.transparentCorner) {
            EXPECT_LT(decoded->pixels[3], 16) << "the corner stays transparent";
            const std::size_t centre =
                (std::size_t(decoded->height / 2) * decoded->width + decoded->width / 2) * 4;
            EXPECT_GT(decoded->pixels[centre + 3], 240);
        }
    }
}

TEST(MediaAppIcon, AnImageThatCannotBeScaledOrDecodedHasNoIcon) {
    for (const std::size_t rungsAtOnce : {1u, 4u}) {
        EXPECT_FALSE(encodeIconImage(RgbaImage{}, rungsAtOnce));
        const base::Bytes text{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'c', 'o', 'n'};
        EXPECT_FALSE(encodeAppIcon(text, rungsAtOnce));
    }
}

}  // namespace
