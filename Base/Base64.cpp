/*
 * Converts between bytes and Base64 text three bytes, or four characters, at a time. Encoding
 * grows the target to its exact final size and writes straight into it. Decoding first strips the
 * padding, then sizes or checks the output from what is left, and only then looks characters up in
 * a table built at compile time; the writing loops rely on those sizes and do no bounds checks of
 * their own.
 */
#include "Base/Base64.hpp"

#include <array>

namespace base {
namespace {

// A character's position is its six-bit value, for encoding and for the decode table alike.
constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> makeDecodeTable() {
    std::array<std::int8_t, 256> table{};
    // -1 marks every byte outside the alphabet, "=" included.
    table.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr auto decodeTable = makeDecodeTable();

// Writes the encoding of `bytes`, padding included, at `out`, which has room for all of it.
template <class Char>
void encodeInto(std::span<const std::uint8_t> bytes, Char* out) {
    // Masks to the low six bits, so callers only shift the group.
    const auto put = [&out](std::uint32_t sextet) { *out++ = static_cast<Char>(alphabet[sextet & 0x3f]); };
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // "Man" is 0x4d616e, which splits into 19, 22, 5 and 46: "TWFu".
        const std::uint32_t group =
            std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        put(group >> 18);
        put(group >> 12);
        put(group >> 6);
        put(group);
    }
    const std::size_t rest = bytes.size() - i;
    // One byte left gives two characters and "==" ("M" becomes "TQ=="), two give three and "="
    // ("Ma" becomes "TWE=").
    if (rest > 0) {
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
        put(group >> 18);
        put(group >> 12);
        if (rest == 2) {
            put(group >> 6);
        } else {
            *out++ = static_cast<Char>('=');
        }
        *out = static_cast<Char>('=');
    }
}

// The characters before the padding of a text of the right length (the characters themselves are
// checked while decoding).
std::optional<std::string_view> dataCharacters(std::string_view text) {
    // With this check a non-empty text has at least four characters, so looking at the last two is
    // in range. It also means that the data never leaves a single character over after the groups
    // of four.
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    }
    return text.substr(0, text.size() - padding);
}

// Every six bits of input make whole bytes; the bits left over at the end are dropped.
std::size_t decodedLength(std::string_view data) {
    // Two characters hold 12 bits and give 1 byte, three hold 18 and give 2.
    return data.size() * 6 / 8;
}

// Decodes `data` (the characters before the padding) into `out`, which holds its decoded length.
bool decodeInto(std::string_view data, std::span<std::uint8_t> out) {
    const std::size_t dataLength = data.size();
    std::uint8_t* next = out.data();
    const auto sextet = [&data](std::size_t index) {
        return static_cast<std::int32_t>(decodeTable[static_cast<unsigned char>(data[index])]);
    };
    std::size_t i = 0;
    for (; i + 4 <= dataLength; i += 4) {
        const std::int32_t a = sextet(i), b = sextet(i + 1), c = sextet(i + 2), d = sextet(i + 3);
        // -1 has its sign bit set, so the OR is negative as soon as one of the four is invalid.
        // Groups decoded earlier are already in `out` by then.
        if ((a | b | c | d) < 0) return false;  // also any "=" before the final padding
        const auto group = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
        *next++ = static_cast<std::uint8_t>(group >> 16);
        *next++ = static_cast<std::uint8_t>(group >> 8);
        *next++ = static_cast<std::uint8_t>(group);
    }
    // Two or three characters before the padding.
    const std::size_t rest = dataLength - i;
    if (rest > 0) {
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < rest; ++k) {
            const std::int32_t value = sextet(i + k);
            if (value < 0) return false;
            // The characters land at shifts 18, 12 and 6, as in a full group: "TQ" gives 0x4d0000,
            // whose top byte is "M".
            group |= static_cast<std::uint32_t>(value) << (18 - 6 * k);
        }
        *next++ = static_cast<std::uint8_t>(group >> 16);
        // With two characters `out` has room for one byte only.
        if (rest == 3) *next = static_cast<std::uint8_t>(group >> 8);
    }
    return true;
}

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
    std::string text;
    appendBase64(text, bytes);
    return text;
}

std::string base64Encode(std::string_view text) {
    return base64Encode(asBytes(text));
}

std::size_t base64EncodedLength(std::size_t byteCount) {
    // Rounds up to whole groups: 0 bytes give 0, 1 to 3 give 4, and 4 give 8.
    return (byteCount + 2) / 3 * 4;
}

void appendBase64(std::string& text, std::span<const std::uint8_t> bytes) {
    const std::size_t start = text.size();
    // Resizing may move the buffer, so `bytes` must not view `text` itself, and the write position
    // is taken afterwards.
    text.resize(start + base64EncodedLength(bytes.size()));
    encodeInto(bytes, text.data() + start);
}

void appendBase64(Bytes& out, std::span<const std::uint8_t> bytes) {
    const std::size_t start = out.size();
    out.resize(start + base64EncodedLength(bytes.size()));
    encodeInto(bytes, out.data() + start);
}

// An empty text decodes to an empty value, not to nullopt.
std::optional<Bytes> base64Decode(std::string_view text) {
    const auto data = dataCharacters(text);
    if (!data) return std::nullopt;
    Bytes bytes(decodedLength(*data));
    if (!decodeInto(*data, bytes)) return std::nullopt;
    return bytes;
}

bool base64DecodeExactly(std::string_view text, std::span<std::uint8_t> out) {
    const auto data = dataCharacters(text);
    // The length is compared before decoding, which keeps decodeInto within `out`.
    return data && decodedLength(*data) == out.size() && decodeInto(*data, out);
}

}  // namespace base
