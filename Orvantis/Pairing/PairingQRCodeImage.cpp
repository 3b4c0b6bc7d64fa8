#include "Orvantis/Pairing/PairingQRCodeImage.hpp"

#include <png.h>
#include <qrencode.h>

#include <cmath>
#include <memory>
#include <vector>

namespace orvanta {

namespace {

// Decoders need a light border around the symbol; four modules is the width the standard asks for.
constexpr int quietZoneModules = 4;
constexpr double maximumEdgeLength = 4096;

struct Canvas {
    int edge = 0;
    std::vector<std::uint8_t> pixels;  // 8-bit grey, row by row
};

Canvas draw(const QRcode& code, int edge) {
    const int modules = code.width + 2 * quietZoneModules;
    Canvas canvas{edge, std::vector<std::uint8_t>(static_cast<std::size_t>(edge) * edge, 0xFF)};
    // Every pixel takes the module its centre falls in, so the symbol covers the whole square.
    for (int y = 0; y < edge; ++y) {
        int row = (2 * y + 1) * modules / (2 * edge) - quietZoneModules;
        if (row < 0 || row >= code.width) continue;
        for (int x = 0; x < edge; ++x) {
            int column = (2 * x + 1) * modules / (2 * edge) - quietZoneModules;
            if (column < 0 || column >= code.width) continue;
            if ((code.data[row * code.width + column] & 1) != 0) {
                canvas.pixels[static_cast<std::size_t>(y) * edge + x] = 0x00;
            }
        }
    }
    return canvas;
}

void appendToBuffer(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<base::Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void flushNothing(png_structp) {}

// Only plain data lives in this frame, so libpng's longjmp on an error skips no destructor.
bool encodePNG(const Canvas& canvas, base::Bytes* out, png_bytep* rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, appendToBuffer, flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(canvas.edge), static_cast<png_uint_32>(canvas.edge), 8,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::optional<base::Bytes> renderPairingQRCodePNG(std::span<const std::uint8_t> payload, double edgeLength) {
    if (payload.empty() || !std::isfinite(edgeLength) || edgeLength < 1 || edgeLength > maximumEdgeLength) {
        return std::nullopt;
    }
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(payload.size()), payload.data(), 0, QR_ECLEVEL_H), &QRcode_free);
    if (!code) return std::nullopt;
    const int edge = static_cast<int>(std::lround(edgeLength));
    if (edge < code->width + 2 * quietZoneModules) return std::nullopt;  // a module must get a pixel
    auto canvas = draw(*code, edge);
    std::vector<png_bytep> rows(static_cast<std::size_t>(edge));
    for (int y = 0; y < edge; ++y)
        rows[static_cast<std::size_t>(y)] = &canvas.pixels[static_cast<std::size_t>(y) * edge];
    base::Bytes out;
    if (!encodePNG(canvas, &out, rows.data())) return std::nullopt;
    return out;
}

}  // namespace orvanta
