/*
 * Copies or views text as bytes, and converts bytes to and from hexadecimal one byte per digit
 * pair.
 */
#include "Base/Bytes.hpp"

namespace base {
namespace {

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Negative, so that it cannot be mistaken for a digit's value.
    return -1;
}

}  // namespace

Bytes toBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

std::string toString(std::span<const std::uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The span points into the text's own storage and must not outlive it or be used after it changes.
std::span<const std::uint8_t> asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string hexEncode(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const auto byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

std::optional<Bytes> hexDecode(std::string_view text) {
    // An empty text passes and gives empty bytes; one bad digit later discards everything decoded
    // so far.
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hexDigitValue(text[i]);
        const int low = hexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // "4f" gives 4 << 4 | 15, which is 79.
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

}  // namespace base
