/*
 * Renders pairing payloads as QR code images and reads them back with the external zbarimg
 * program, so the encoder is not checked against itself. Each image goes from memory to a file in
 * a temporary folder, and the text zbarimg prints must equal the payload. A second test covers the
 * inputs for which there must be no image at all.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "Orvantis/Pairing/PairingQRCodeImage.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace orvanta;

// Reads width and height as big-endian 32-bit numbers, so the caller must make sure that at least
// 24 bytes exist. For 300 the bytes are 00 00 01 2C, or 256 + 44. Each byte is widened before
// shifting, since a large top byte would not fit a signed int.
std::pair<std::uint32_t, std::uint32_t> pngSize(const base::Bytes& png) {
    auto word = [&](std::size_t at) {
        return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) |
               (std::uint32_t{png[at + 2]} << 8) | std::uint32_t{png[at + 3]};
    };
    return {word(16), word(20)};  // IHDR follows the 8-byte signature and its own length and type
}

// Decodes with an independent reader; returns the text it printed, without its final line break.
std::string decodeWithZbar(const base::Bytes& png, const std::filesystem::path& folder) {
    auto file = folder / "code.png";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before zbarimg opens it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    auto command = "zbarimg --raw -q '" + file.string() + "'";
    std::string output;
    // If the program can't be run, the output stays empty and the comparison in the test fails.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (auto read = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, read);
        pclose(pipe);
    }
    if (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

TEST(PairingQRCodeImage, ThreeHundredPixelsSquareAndDecodesToThePayload) {
    testsupport::TemporaryDirectory folder;
    const std::string shortText =
        R"({"bootstrapKey":"sLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLA=","version":2})";
    std::string longText = R"({"endpoints":[)";
    // Each pass adds 64 bytes, so the eight IPv6 endpoints alone make 512. That needs a much
    // denser symbol than the short text at the same image size.
    for (int i = 0; i < 8; ++i) {
        longText += R"({"host":"fd00:1234:5678:9abc:def0:1234:5678:9a)" + std::to_string(10 + i) +
                    R"(","port":50505},)";
    }
    longText += R"({"host":"192.168.100.200","port":50505}],"macName":"Studio \u00e9"})";
    for (const auto& text : {shortText, longText}) {
        auto png = renderPairingQRCodePNG(base::Bytes(text.begin(), text.end()), 300);
        ASSERT_TRUE(png) << text.size();
        // Guards pngSize, which reads up to byte 23.
        ASSERT_GT(png->size(), 24u);
        EXPECT_EQ(pngSize(*png), std::make_pair(300u, 300u));
        EXPECT_EQ(decodeWithZbar(*png, folder.path()), text);
    }
}

TEST(PairingQRCodeImage, NoImageWhenThePayloadDoesNotFitOneCode) {
    // Level H holds at most 1273 bytes in the largest symbol.
    EXPECT_FALSE(renderPairingQRCodePNG(base::Bytes(1274, 'x'), 300));
    // Far too long, no payload and no size must each give an empty result too, not a blank image.
    EXPECT_FALSE(renderPairingQRCodePNG(base::Bytes(5000, 'x'), 300));
    EXPECT_FALSE(renderPairingQRCodePNG(base::Bytes{}, 300));
    EXPECT_FALSE(renderPairingQRCodePNG(base::Bytes(10, 'x'), 0));
}

}  // namespace
