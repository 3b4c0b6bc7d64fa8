/*
 * Reads, decodes, resizes and encodes PNG, JPEG and HEIC pictures in memory, with 8-bit RGBA rows
 * without padding as the common form between the steps. readImageHeader tells the format from the
 * leading bytes and finds the size without decoding pixels. decodeImage uses that to refuse a
 * picture over the pixel limit before it picks a decoder, and each decoder checks the limit again
 * on the size its library reports. Decoding and encoding answer failure with an empty result, and
 * no state is kept between calls.
 */
#include "Orvantis/Media/MediaImageCodec.hpp"

#include <jpeglib.h>
#include <libheif/heif.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace orvanta {
namespace {

// ---- headers ------------------------------------------------------------------------------------

std::uint32_t bigEndian32(const std::uint8_t* p) {
    // Each byte is widened before the shift, since a byte of 0x80 or more shifted by 24 would not
    // fit a signed int. The caller guarantees four readable bytes.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Answers the stored number as it is, without checking that it lies from 1 to 8; oriented leaves
// the picture unchanged for the others.
std::optional<int> exifOrientation(std::span<const std::uint8_t> exif) {
    // "Exif\0\0" then a TIFF header; the orientation is tag 0x0112 of the first directory.
    if (exif.size() < 14 || std::memcmp(exif.data(), "Exif\0\0", 6) != 0) return std::nullopt;
    // Offsets in the file count from the TIFF header, so the six bytes before it are cut off once
    // here. The minimum of 14 leaves the eight bytes of that header.
    const auto tiff = exif.subspan(6);
    // "II" marks little-endian numbers and "MM" big-endian ones; the choice holds for every number
    // read below.
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return std::nullopt;
    // Offsets come from the file and may point anywhere, so each read checks its end against the
    // segment and answers nothing when it would run over.
    auto read16 = [&](std::size_t at) -> std::optional<std::uint32_t> {
        if (at + 2 > tiff.size()) return std::nullopt;
        return little ? std::uint32_t(tiff[at] | (tiff[at + 1] << 8))
                      : std::uint32_t((tiff[at] << 8) | tiff[at + 1]);
    };
    auto read32 = [&](std::size_t at) -> std::optional<std::uint32_t> {
        if (at + 4 > tiff.size()) return std::nullopt;
        const auto* p = tiff.data() + at;
        return little ? (std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                         (std::uint32_t{p[3]} << 24))
                      : bigEndian32(p);
    };
    const auto directory = read32(4);
    if (!directory) return std::nullopt;
    const auto count = read16(*directory);
    if (!count) return std::nullopt;
    for (std::uint32_t i = 0; i < *count; ++i) {
        // A directory is a two-byte count followed by entries of 12 bytes: with the directory at
        // 8, entry 0 starts at 10 and entry 1 at 22.
        const std::size_t entry = *directory + 2 + i * 12;
        const auto tag = read16(entry);
        if (!tag) return std::nullopt;
        if (*tag != 0x0112) continue;
        // An entry holds tag, type, count and value at offsets 0, 2, 4 and 8. Type 3 is a 16-bit
        // number, which sits in the first two bytes of the value field in either byte order.
        const auto type = read16(entry + 2);
        const auto value = read16(entry + 8);
        if (!type || *type != 3 || !value) return std::nullopt;
        return static_cast<int>(*value);
    }
    return std::nullopt;
}

// Walks the segments up to the frame header. The size is the stored one, before orientation: for
// orientations 5 to 8 the decoded picture has its sides swapped.
std::optional<ImageHeader> jpegHeader(std::span<const std::uint8_t> data) {
    ImageHeader header{.format = ImageFormat::jpeg};
    // Skips the two-byte start marker, which readImageHeader has already matched.
    std::size_t at = 2;
    bool sized = false;
    while (at + 4 <= data.size()) {
        if (data[at] != 0xFF) return std::nullopt;
        const std::uint8_t marker = data[at + 1];
        // Extra 0xFF bytes may pad the space before a marker; move one byte and look again.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        // At the end of the image or the start of the scan data no frame header can follow, so a
        // file without one so far has no size.
        if (marker == 0xD9 || marker == 0xDA) break;
        // The length counts its own two bytes but not the marker: a length of 17 means 15 bytes of
        // content and the next marker 19 bytes on.
        const std::size_t length = (std::size_t{data[at + 2]} << 8) | data[at + 3];
        if (length < 2 || at + 2 + length > data.size()) return std::nullopt;
        const auto segment = data.subspan(at + 4, length - 2);
        // The same marker also carries other metadata, for which exifOrientation finds nothing;
        // the search then goes on until one segment gives an orientation.
        if (marker == 0xE1 && !header.orientation) header.orientation = exifOrientation(segment);
        // 0xC0 to 0xCF start a frame, except for the Huffman tables (C4), a reserved marker (C8)
        // and the arithmetic coding conditions (CC).
        const bool startOfFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame && segment.size() >= 5) {
            // The first byte is the sample precision; height comes before width, each in two
            // bytes, so 0x04 0x38 is 1080.
            header.height = (segment[1] << 8) | segment[2];
            header.width = (segment[3] << 8) | segment[4];
            sized = true;
            break;
        }
        at += 2 + length;
    }
    if (!sized) return std::nullopt;
    return header;
}

bool isHeif(std::span<const std::uint8_t> data) {
    if (data.size() < 12) return false;
    // The type box at the start is enough for the check, so at most 64 bytes are passed. Only a
    // brand that the library says it supports counts; "maybe" is a no.
    const auto check =
        heif_check_filetype(data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 64)));
    return check == heif_filetype_yes_supported;
}

// Owns the context and frees it at the end of the scope. It must not be copied, or two owners
// would free the same context.
struct HeifContext {
    heif_context* context = heif_context_alloc();
    ~HeifContext() { heif_context_free(context); }
};

// A HEIF file read from memory that must outlive it, and its primary image.
struct HeifFile {
    HeifContext context;
    heif_image_handle* handle = nullptr;

    // The handle goes first: a destructor's body runs before its members are destroyed, so the
    // context is still alive here.
    ~HeifFile() {
        if (handle) heif_image_handle_release(handle);
    }
    bool open(std::span<const std::uint8_t> data) {
        // The primary image is asked for only after the read succeeded; on failure `handle` stays
        // null and the destructor skips it.
        return heif_context_read_from_memory_without_copy(context.context, data.data(), data.size(), nullptr)
                       .code == heif_error_Ok &&
               heif_context_get_primary_image_handle(context.context, &handle).code == heif_error_Ok;
    }
};

std::optional<ImageHeader> heifHeader(std::span<const std::uint8_t> data) {
    HeifFile file;
    if (!file.open(data)) return std::nullopt;
    return ImageHeader{.format = ImageFormat::heic,
                       .width = heif_image_handle_get_width(file.handle),
                       .height = heif_image_handle_get_height(file.handle)};
}

// ---- orientation --------------------------------------------------------------------------------

RgbaImage oriented(const RgbaImage& image, int orientation) {
    if (orientation < 2 || orientation > 8) return image;
    // Orientations 5 to 8 turn the picture on its side, so width and height trade places.
    const bool swaps = orientation >= 5;
    RgbaImage out{swaps ? image.height : image.width, swaps ? image.width : image.height, {}};
    out.pixels.resize(image.pixels.size());
    const int w = image.width;
    const int h = image.height;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int ox = x;
            int oy = y;
            switch (orientation) {
                case 2: ox = w - 1 - x; break;
                case 3:
                    ox = w - 1 - x;
                    oy = h - 1 - y;
                    break;
                case 4: oy = h - 1 - y; break;
                case 5:
                    ox = y;
                    oy = x;
                    break;
                // A quarter turn clockwise: in a picture 4 wide and 2 high the top left pixel (0,
                // 0) lands at (1, 0), the top right of the output, which is 2 wide and 4 high.
                case 6:
                    ox = h - 1 - y;
                    oy = x;
                    break;
                case 7:
                    ox = h - 1 - y;
                    oy = w - 1 - x;
                    break;
                case 8:
                    ox = y;
                    oy = w - 1 - x;
                    break;
                default: break;
            }
            // The target row is counted in `out.width` and the source row in `w`; the two differ
            // when the sides are swapped.
            std::memcpy(&out.pixels[(std::size_t(oy) * out.width + ox) * 4],
                        &image.pixels[(std::size_t(y) * w + x) * 4], 4);
        }
    }
    return out;
}

// ---- PNG ----------------------------------------------------------------------------------------

// Whether every chunk up to the image's end lies within the bytes: the decoder sets aside each
// chunk's declared length before it reads the chunk, so a length that runs past the end would
// have it reserve memory that the file cannot fill (a 57-byte file asking for 80 MB).
bool pngChunksFitIn(std::span<const std::uint8_t> data) {
    constexpr std::size_t signatureLength = 8;
    const auto word = [&](std::size_t at) {
        return std::uint32_t{data[at]} << 24 | std::uint32_t{data[at + 1]} << 16 |
               std::uint32_t{data[at + 2]} << 8 | std::uint32_t{data[at + 3]};
    };
    std::size_t at = signatureLength;
    while (at + 8 <= data.size()) {
        // Kept in 64 bits so that adding 12 to a length near 4 GB cannot wrap round to a small
        // number. The loop condition keeps `at` within the data, so the subtraction below cannot
        // wrap either.
        const std::uint64_t length = word(at);
        const bool end = std::memcmp(&data[at + 4], "IEND", 4) == 0;
        // The chunk's length, type, data and check value.
        if (length + 12 > data.size() - at) return false;
        if (end) return true;
        // A header chunk with 13 bytes of data at offset 8 takes 25 bytes, so the next chunk
        // starts at 33.
        at += static_cast<std::size_t>(length) + 12;
    }
    // The bytes ran out before an end chunk, so a cut-off file is refused.
    return false;
}

std::optional<RgbaImage> decodePng(std::span<const std::uint8_t> data, std::int64_t maximumPixels) {
    if (data.size() < 8 || !pngChunksFitIn(data)) return std::nullopt;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return std::nullopt;
    // Tested before the pixel buffer is allocated. From here until the read finishes, each early
    // exit has to free what libpng set up.
    if (std::int64_t{image.width} * image.height > maximumPixels || image.width == 0 || image.height == 0) {
        png_image_free(&image);
        return std::nullopt;
    }
    // The format must be set before the buffer is sized, because PNG_IMAGE_SIZE depends on it:
    // four bytes per pixel, so 100 by 50 needs 20000.
    image.format = PNG_FORMAT_RGBA;
    RgbaImage out{static_cast<int>(image.width), static_cast<int>(image.height), {}};
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows without gaps, as RgbaImage holds them. On success libpng
    // releases its own state, so no free follows.
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

// ---- JPEG ---------------------------------------------------------------------------------------

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void jpegErrorExit(j_common_ptr info);
void jpegSilence(j_common_ptr, int);
void jpegNoOutput(j_common_ptr);

// Errors jump back instead of ending the process, and warnings stay quiet.
jpeg_error_mgr* quietErrors(JpegError& error) {
    // The library's defaults go in first and the three handlers replace some of them; in the other
    // order the defaults would overwrite the handlers.
    auto* manager = jpeg_std_error(&error.manager);
    manager->error_exit = jpegErrorExit;
    manager->emit_message = jpegSilence;
    manager->output_message = jpegNoOutput;
    return manager;
}

// libjpeg does not expect this handler to return, so it jumps to the setjmp of the running encode
// or decode, which cleans up and answers false.
void jpegErrorExit(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}
void jpegSilence(j_common_ptr, int) {}
void jpegNoOutput(j_common_ptr) {}

// Only plain data lives in this frame between setjmp and longjmp.
bool decodeJpegInto(std::span<const std::uint8_t> data, std::int64_t maximumPixels, RgbaImage& out) {
    // Zeroed so that destroying it is harmless even if the error strikes while the object is still
    // being created.
    jpeg_decompress_struct info{};
    JpegError error{};
    info.err = quietErrors(error);
    // Set after setjmp and read after the jump back: only a volatile local is sure to hold the
    // value it had when the error struck (otherwise the row may be lost to a register).
    std::uint8_t* volatile row = nullptr;
    // Returns 0 when first reached and 1 after an error. It has to come before the first library
    // call that can fail; `row` may still be null then, which free accepts.
    if (setjmp(error.jump)) {
        std::free(row);
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    // The bytes are not copied, so `data` must stay valid until decompression ends.
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    // The header gives the size, so an oversized picture is turned away before the library sets up
    // its working memory.
    if (std::int64_t{info.image_width} * info.image_height > maximumPixels || info.image_width == 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Set after the header is read, which fills in a default, and before decompression starts. A
    // colour space that libjpeg cannot turn into RGB, such as CMYK, ends in the error path.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    const auto width = info.output_width;
    // Plain malloc, because the jump back would skip the destructor of a vector declared here.
    row = static_cast<std::uint8_t*>(std::malloc(std::size_t(width) * 3));
    if (!row) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(info.output_height);
    // The pixels belong to the caller, so an error leaves them half filled but not leaked;
    // decodeImage throws them away when the answer is false.
    out.pixels.resize(std::size_t(width) * info.output_height * 4);
    // Cut-off data is only a warning to libjpeg, so an incomplete picture can still come out as a
    // success.
    while (info.output_scanline < info.output_height) {
        // Noted before the read, since reading a line moves output_scanline on.
        const auto y = info.output_scanline;
        JSAMPROW rows[] = {row};
        jpeg_read_scanlines(&info, rows, 1);
        auto* target = &out.pixels[std::size_t(y) * width * 4];
        for (JDIMENSION x = 0; x < width; ++x) {
            target[x * 4] = row[x * 3];
            target[x * 4 + 1] = row[x * 3 + 1];
            target[x * 4 + 2] = row[x * 3 + 2];
            target[x * 4 + 3] = 255;
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::free(row);
    return true;
}

// Compresses packed RGB rows of three bytes per pixel. Like decodeJpegInto it keeps no object with
// a destructor in its frame, because an error jumps out of it; encodeJpeg owns the vectors.
bool encodeJpegInto(const RgbaImage& image, int quality, std::uint8_t** buffer, unsigned long* size,
                    const std::uint8_t* rgb) {
    jpeg_compress_struct info{};
    JpegError error{};
    info.err = quietErrors(error);
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    // With a null buffer and a size of zero the library allocates its output with malloc and
    // enlarges it as needed; encodeJpeg frees it.
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set first; the quality comes
    // after, or the defaults would replace its tables.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[] = {
            const_cast<std::uint8_t*>(rgb + std::size_t(info.next_scanline) * image.width * 3)};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// ---- HEIC ---------------------------------------------------------------------------------------

std::optional<RgbaImage> decodeHeic(std::span<const std::uint8_t> data, std::int64_t maximumPixels) {
    HeifFile file;
    if (!file.open(data)) return std::nullopt;
    const auto width = heif_image_handle_get_width(file.handle);
    const auto height = heif_image_handle_get_height(file.handle);
    // Checked on the handle, before the costly decode; the product is taken in 64 bits.
    if (width <= 0 || height <= 0 || std::int64_t{width} * height > maximumPixels) return std::nullopt;
    heif_image* decoded = nullptr;
    if (heif_decode_image(file.handle, &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr)
            .code != heif_error_Ok) {
        return std::nullopt;
    }
    int stride = 0;
    const auto* plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    // The size is taken from the decoded picture rather than the handle, so that the copy below
    // matches the plane it reads.
    RgbaImage out{heif_image_get_width(decoded, heif_channel_interleaved),
                  heif_image_get_height(decoded, heif_channel_interleaved),
                  {}};
    if (!plane || out.width <= 0 || out.height <= 0) {
        heif_image_release(decoded);
        return std::nullopt;
    }
    out.pixels.resize(std::size_t(out.width) * out.height * 4);
    for (int y = 0; y < out.height; ++y) {
        // Rows are copied one by one because the library may pad them: 50 pixels need 200 bytes,
        // but `stride` can be larger.
        std::memcpy(&out.pixels[std::size_t(y) * out.width * 4], plane + std::size_t(y) * stride,
                    std::size_t(out.width) * 4);
    }
    heif_image_release(decoded);
    return out;
}

// An icon is one small picture, encoded on a worker next to others: the fastest search, and no
// threads, look-ahead or row parallelism of the encoder's own, which would cost more to set up
// than the picture takes to encode. Coding blocks of at most 16 pixels and the first level of
// rate-distortion search take a fifth to a third less time than the library's 64 pixels and
// second level, for 1 % more bytes over all rungs of the icons measured (up to 7 % on a rung
// that fits; none of them moved to another rung).
constexpr std::pair<const char*, const char*> heicSpeedSettings[] = {
    {"preset", "ultrafast"},
    {"x265:pools", "none"},
    {"x265:frame-threads", "1"},
    {"x265:lookahead-slices", "0"},
    {"x265:wpp", "0"},
    {"x265:ctu", "16"},
    {"x265:rd", "1"},
};

// Looks at each fourth byte from index 3 on, the alpha values, and stops at the first that is not
// 255.
bool isFullyOpaqueImage(const RgbaImage& image) {
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) {
        if (image.pixels[i] != 255) return false;
    }
    return true;
}

// libheif hands over the finished file through this; `userdata` is the byte buffer that encodeHeic
// passes, and each call appends to it.
heif_error writeToBytes(heif_context*, const void* data, size_t size, void* userdata) {
    auto* bytes = static_cast<base::Bytes*>(userdata);
    const auto* begin = static_cast<const std::uint8_t*>(data);
    bytes->insert(bytes->end(), begin, begin + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
}

// ---- resizing -----------------------------------------------------------------------------------

// For each output pixel along one axis: the source pixels its area covers and how much of each
// (when enlarging, every source pixel it touches counts fully).
struct ResizeTaps {
    std::vector<std::vector<std::pair<int, double>>> taps;
};

ResizeTaps resizeTaps(int from, int to) {
    ResizeTaps result{std::vector<std::vector<std::pair<int, double>>>(static_cast<std::size_t>(to))};
    // Source pixels per output pixel. From 5 to 2 it is 2.5: output 0 takes pixels 0 and 1 whole
    // and half of pixel 2, output 1 the other half and pixels 3 and 4.
    const double scale = double(from) / to;
    for (int i = 0; i < to; ++i) {
        // At least one source pixel when enlarging.
        const double start = i * scale;
        // The tiny margin keeps the span from being empty when rounding brings its two ends
        // together.
        const double end = std::max(start + 1e-9, (i + 1) * scale);
        // The bound by `from` matters at the last output pixel, where rounding could push the end
        // just past the source.
        for (int s = int(start); s < std::min(from, int(std::ceil(end))); ++s) {
            const double cover = std::min<double>(end, s + 1) - std::max<double>(start, s);
            // When enlarging from 2 to 3, output 1 spans 0.67 to 1.33 and touches both source
            // pixels; each counts 1, so it becomes their plain average.
            result.taps[std::size_t(i)].emplace_back(s, scale < 1 ? 1.0 : cover);
        }
    }
    return result;
}

// One source row with its colour premultiplied by alpha (from 0 to 1): red, green and blue times
// alpha, then alpha, per pixel.
void premultiplyRow(const RgbaImage& image, int row, std::vector<double>& premultiplied) {
    const auto* p = &image.pixels[std::size_t(row) * image.width * 4];
    // The length of the vector decides how much is read, so it must hold exactly four values for
    // each pixel of the row.
    for (std::size_t i = 0; i < premultiplied.size(); i += 4) {
        const double alpha = p[i + 3] / 255.0;
        premultiplied[i] = p[i] * alpha;
        premultiplied[i + 1] = p[i + 1] * alpha;
        premultiplied[i + 2] = p[i + 2] * alpha;
        premultiplied[i + 3] = alpha;
    }
}

}  // namespace

std::optional<ImageHeader> readImageHeader(std::span<const std::uint8_t> data) {
    static constexpr std::uint8_t pngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // 24 bytes reach to the end of the height: signature 8, chunk length 4, chunk type 4, width 4
    // and height 4.
    if (data.size() >= 24 && std::memcmp(data.data(), pngSignature, 8) == 0 &&
        std::memcmp(data.data() + 12, "IHDR", 4) == 0) {
        return ImageHeader{
            .format = ImageFormat::png,
            .width = static_cast<int>(std::min<std::uint32_t>(bigEndian32(data.data() + 16), INT32_MAX)),
            .height = static_cast<int>(std::min<std::uint32_t>(bigEndian32(data.data() + 20), INT32_MAX))};
    }
    if (data.size() >= 4 && data[0] == 0xFF && data[1] == 0xD8) return jpegHeader(data);
    // Tried last, since it calls into the library while the other two formats show in a few bytes.
    if (isHeif(data)) return heifHeader(data);
    return std::nullopt;
}

std::optional<RgbaImage> decodeImage(std::span<const std::uint8_t> data, std::int64_t maximumPixels) {
    const auto header = readImageHeader(data);
    // The product is taken in 64 bits: 50000 by 50000 is 2.5 billion, more than an int holds. Zero
    // sides, which a header may state, are refused here too.
    if (!header || header->width < 1 || header->height < 1 ||
        std::int64_t{header->width} * header->height > maximumPixels) {
        return std::nullopt;
    }
    switch (header->format) {
        case ImageFormat::png: return decodePng(data, maximumPixels);
        case ImageFormat::jpeg: {
            RgbaImage image;
            if (!decodeJpegInto(data, maximumPixels, image)) return std::nullopt;
            // A picture without an orientation counts as 1, upright. The turn comes after
            // decoding, so the result can have the header's sides swapped.
            return oriented(image, header->orientation.value_or(1));
        }
        // libheif applies the file's own rotation and mirroring while decoding, so no turn
        // follows.
        case ImageFormat::heic: return decodeHeic(data, maximumPixels);
    }
    return std::nullopt;
}

// Averages by covered area when shrinking. Colours are weighted by their alpha, so that the hidden
// colour of transparent pixels does not bleed into the edges.
RgbaImage resizeImage(const RgbaImage& image, int width, int height) {
    if (image.width == width && image.height == height) return image;
    RgbaImage out{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    if (image.width < 1 || image.height < 1) return out;
    // The covers of each axis are worked out once, and each source row is premultiplied once for
    // the output rows that share it. Every output pixel still adds its terms row by row, left to
    // right, each as (colour × alpha) × (horizontal × vertical cover): the same sums, in the same
    // order, as averaging pixel by pixel.
    const auto horizontal = resizeTaps(image.width, width);
    const auto vertical = resizeTaps(image.height, height);
    std::vector<double> sums(static_cast<std::size_t>(width) * 4);
    std::vector<double> totals(static_cast<std::size_t>(width));
    std::vector<double> source(static_cast<std::size_t>(image.width) * 4);
    // No row is loaded yet. Covers run in ascending order, so neighbouring output rows can share
    // only the row at their border: from 5 rows to 2, row 2 closes output 0 and opens output 1 and
    // is prepared once.
    int sourceRow = -1;
    for (int y = 0; y < height; ++y) {
        std::fill(sums.begin(), sums.end(), 0.0);
        std::fill(totals.begin(), totals.end(), 0.0);
        for (const auto& [sy, coverY] : vertical.taps[std::size_t(y)]) {
            if (sy != sourceRow) {
                premultiplyRow(image, sy, source);
                sourceRow = sy;
            }
            for (std::size_t x = 0; x < std::size_t(width); ++x) {
                double* sum = &sums[x * 4];
                for (const auto& [sx, coverX] : horizontal.taps[x]) {
                    const double weight = coverX * coverY;
                    const double* p = &source[std::size_t(sx) * 4];
                    sum[0] += p[0] * weight;
                    sum[1] += p[1] * weight;
                    sum[2] += p[2] * weight;
                    sum[3] += p[3] * weight;
                    totals[x] += weight;
                }
            }
        }
        auto* q = &out.pixels[std::size_t(y) * width * 4];
        for (std::size_t x = 0; x < std::size_t(width); ++x, q += 4) {
            const double* sum = &sums[x * 4];
            if (totals[x] <= 0 || sum[3] <= 0) continue;  // stays transparent black
            // Dividing by the summed alpha undoes the premultiplication. An opaque red of 200 and
            // a fully transparent pixel with equal weight give 200, not 100, while the alpha below
            // becomes 127.5, rounded to 128.
            for (int c = 0; c < 3; ++c)
                q[c] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[c] / sum[3]), 0L, 255L));
            q[3] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[3] / totals[x] * 255.0), 0L, 255L));
        }
    }
    return out;
}

std::optional<base::Bytes> encodePng(const RgbaImage& image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // Without a buffer this call only works out the size; the second one writes. The picture is
    // therefore compressed twice.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr))
        return std::nullopt;
    base::Bytes bytes(size);
    if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, image.pixels.data(), 0, nullptr))
        return std::nullopt;
    // The second call sets `size` to the bytes it really wrote.
    bytes.resize(size);
    return bytes;
}

std::optional<base::Bytes> encodePngWithin(const RgbaImage& image, std::size_t limit) {
    // The writer refuses the byte that passes the limit; the encoder then gives up at once.
    struct Sink {
        base::Bytes bytes;
        std::size_t limit = 0;
    } sink{{}, limit};
    cookie_io_functions_t functions{};
    functions.write = [](void* cookie, const char* data, std::size_t size) -> ssize_t {
        auto* target = static_cast<Sink*>(cookie);
        if (target->bytes.size() + size > target->limit) return -1;
        target->bytes.insert(target->bytes.end(), data, data + size);
        return static_cast<ssize_t>(size);
    };
    // The stream holds the address of `sink`, so it is closed before the bytes are moved out.
    FILE* file = ::fopencookie(&sink, "w", functions);
    if (!file) return std::nullopt;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGBA;
    const bool written = png_image_write_to_stdio(&png, file, 0, image.pixels.data(), 0, nullptr) != 0;
    // The last bytes may still wait in the stream's buffer; only after the flush is it known
    // whether all of them fitted the limit.
    const bool flushed = std::fflush(file) == 0;
    std::fclose(file);
    png_image_free(&png);
    if (!written || !flushed || sink.bytes.size() > limit) return std::nullopt;
    return std::move(sink.bytes);
}

std::optional<base::Bytes> encodeJpeg(const RgbaImage& image, double quality) {
    if (image.width < 1 || image.height < 1) return std::nullopt;
    // Composited over opaque white.
    std::vector<std::uint8_t> rgb(std::size_t(image.width) * image.height * 3);
    for (std::size_t i = 0, n = std::size_t(image.width) * image.height; i < n; ++i) {
        const unsigned alpha = image.pixels[i * 4 + 3];
        for (int c = 0; c < 3; ++c) {
            // Adding 127 before the division rounds to the nearest value: black at alpha 128 gives
            // (0 + 32385 + 127) / 255 = 127.
            rgb[i * 3 + c] = static_cast<std::uint8_t>(
                (image.pixels[i * 4 + c] * alpha + 255 * (255 - alpha) + 127) / 255);
        }
    }
    std::uint8_t* buffer = nullptr;
    unsigned long size = 0;
    // The quality runs from 0 to 1 and becomes a percentage: 0.85 is 85. The lowest is 1, the
    // bottom of libjpeg's scale.
    const bool encoded = encodeJpegInto(image, std::clamp(int(std::lround(quality * 100)), 1, 100), &buffer,
                                        &size, rgb.data());
    std::optional<base::Bytes> bytes;
    if (encoded && buffer) bytes = base::Bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

std::optional<base::Bytes> encodeHeic(const RgbaImage& image, double quality) {
    if (image.width < 1 || image.height < 1) return std::nullopt;
    HeifContext context;
    heif_encoder* encoder = nullptr;
    if (heif_context_get_encoder_for_format(context.context, heif_compression_HEVC, &encoder).code !=
        heif_error_Ok) {
        return std::nullopt;
    }
    // The owners are declared after the context, so they let go of the encoder and the picture
    // before the context is freed, on each way out.
    std::unique_ptr<heif_encoder, decltype(&heif_encoder_release)> encoderOwner(encoder,
                                                                                heif_encoder_release);
    heif_encoder_set_lossy_quality(encoder, std::clamp(int(std::lround(quality * 100)), 0, 100));
    // The results are not looked at: a setting that the encoder refuses does not stop the encode.
    for (const auto& [name, value] : heicSpeedSettings) heif_encoder_set_parameter(encoder, name, value);
    // An opaque image needs no alpha plane, which would be a second picture to encode.
    const bool opaque = isFullyOpaqueImage(image);
    heif_image* picture = nullptr;
    // The layout chosen here, three or four bytes per pixel, must match the way the rows are
    // copied below.
    if (heif_image_create(image.width, image.height, heif_colorspace_RGB,
                          opaque ? heif_chroma_interleaved_RGB : heif_chroma_interleaved_RGBA, &picture)
            .code != heif_error_Ok) {
        return std::nullopt;
    }
    std::unique_ptr<heif_image, decltype(&heif_image_release)> pictureOwner(picture, heif_image_release);
    if (heif_image_add_plane(picture, heif_channel_interleaved, image.width, image.height, 8).code !=
        heif_error_Ok) {
        return std::nullopt;
    }
    int stride = 0;
    auto* plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
    for (int y = 0; y < image.height; ++y) {
        const auto* from = &image.pixels[std::size_t(y) * image.width * 4];
        // The library chooses `stride` and may pad its rows, so the target row is found with it
        // and not with the width.
        auto* to = plane + std::size_t(y) * stride;
        if (!opaque) {
            std::memcpy(to, from, std::size_t(image.width) * 4);
            continue;
        }
        // Drops each fourth byte: pixel 2 is read from offset 8 and written to offset 6.
        for (int x = 0; x < image.width; ++x) std::memcpy(to + x * 3, from + x * 4, 3);
    }
    heif_image_handle* handle = nullptr;
    if (heif_context_encode_image(context.context, picture, encoder, nullptr, &handle).code !=
        heif_error_Ok) {
        return std::nullopt;
    }
    // The encoded picture stays in the context, which is written out below; only this reference to
    // it is given back.
    heif_image_handle_release(handle);
    base::Bytes bytes;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = writeToBytes;
    // Writing fills `bytes` through writeToBytes before it returns, so the local writer and buffer
    // live long enough.
    if (heif_context_write(context.context, &writer, &bytes).code != heif_error_Ok) return std::nullopt;
    return bytes;
}

}  // namespace orvanta
