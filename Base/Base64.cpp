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
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group =
            std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        text.push_back(alphabet[group >> 18 & 0x3f]);
        text.push_back(alphabet[group >> 12 & 0x3f]);
        text.push_back(alphabet[group >> 6 & 0x3f]);
        text.push_back(alphabet[group & 0x3f]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
        text.push_back(alphabet[group >> 18 & 0x3f]);
        text.push_back(alphabet[group >> 12 & 0x3f]);
        text.push_back(rest == 2 ? alphabet[group >> 6 & 0x3f] : '=');
        text.push_back('=');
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
    std::size_t written = 0;
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (std::size_t i = 0; i < dataLength; ++i) {
        const auto value = decodeTable[static_cast<unsigned char>(text[i])];
        if (value < 0) return std::nullopt;  // also any "=" before the final padding
        accumulator = (accumulator << 6 | static_cast<std::uint32_t>(value)) & 0xffffff;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes[written++] = static_cast<std::uint8_t>(accumulator >> bits);
        }
    }
    return bytes;
}

}  // namespace base
