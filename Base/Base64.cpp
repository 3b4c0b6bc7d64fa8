#include "Base/Base64.hpp"

#include <array>

namespace base {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> makeDecodeTable() {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr auto decodeTable = makeDecodeTable();

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
    std::string text((bytes.size() + 2) / 3 * 4, '=');
    char* out = text.data();
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group =
            std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        *out++ = alphabet[group >> 18 & 0x3f];
        *out++ = alphabet[group >> 12 & 0x3f];
        *out++ = alphabet[group >> 6 & 0x3f];
        *out++ = alphabet[group & 0x3f];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {  // the padding is already in place
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
        *out++ = alphabet[group >> 18 & 0x3f];
        *out++ = alphabet[group >> 12 & 0x3f];
        if (rest == 2) *out = alphabet[group >> 6 & 0x3f];
    }
    return text;
}

std::string base64Encode(std::string_view text) {
    return base64Encode(asBytes(text));
}

std::optional<Bytes> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    }
    const std::size_t dataLength = text.size() - padding;
    // Every six bits of input make whole bytes; the bits left over at the end are dropped.
    Bytes bytes(dataLength * 6 / 8);
    std::uint8_t* out = bytes.data();
    const auto sextet = [&text](std::size_t index) {
        return static_cast<std::int32_t>(decodeTable[static_cast<unsigned char>(text[index])]);
    };
    std::size_t i = 0;
    for (; i + 4 <= dataLength; i += 4) {
        const std::int32_t a = sextet(i), b = sextet(i + 1), c = sextet(i + 2), d = sextet(i + 3);
        if ((a | b | c | d) < 0) return std::nullopt;  // also any "=" before the final padding
        const auto group = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
        *out++ = static_cast<std::uint8_t>(group >> 16);
        *out++ = static_cast<std::uint8_t>(group >> 8);
        *out++ = static_cast<std::uint8_t>(group);
    }
    // Two or three characters before the padding.
    const std::size_t rest = dataLength - i;
    if (rest > 0) {
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < rest; ++k) {
            const std::int32_t value = sextet(i + k);
            if (value < 0) return std::nullopt;
            group |= static_cast<std::uint32_t>(value) << (18 - 6 * k);
        }
        *out++ = static_cast<std::uint8_t>(group >> 16);
        if (rest == 3) *out = static_cast<std::uint8_t>(group >> 8);
    }
    return bytes;
}

}  // namespace base
