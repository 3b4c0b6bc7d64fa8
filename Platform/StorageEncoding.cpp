/*
 * Converts bytes to and from base64 text and hashes text to hex. The encoder and decoder share one
 * alphabet table: encoding indexes it by 6-bit value, decoding searches it for the character. Both
 * pass each group through a 24-bit number, three bytes on one side and four characters on the
 * other. Malformed input gives nullopt and a failed digest gives an empty string, so callers have
 * to check.
 */
#include "Platform/StorageEncoding.hpp"

#include <openssl/evp.h>

#include <array>

namespace platform::detail {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns -1 for a character outside the alphabet. '=' is one of these, so padding anywhere but at
// the very end is rejected.
int sextet(char c) {
    const auto at = alphabet.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // The single byte sits at the top of the 24 bits: 0x4D becomes 0x4D0000, whose first two
        // sextets are 19 and 16, giving "TQ==".
        const std::uint32_t n = std::uint32_t{bytes[i]} << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int padding = 0;
        if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
        std::uint32_t n = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            int value = 0;
            if (k < 4 - static_cast<std::size_t>(padding)) {
                value = sextet(text[i + k]);
                if (value < 0) return std::nullopt;
            }
            n = (n << 6) | static_cast<std::uint32_t>(value);
        }
        // Bits that padding leaves unused must be zero, so every byte string has exactly one text.
        if (padding == 1 && (n & 0xFF) != 0) return std::nullopt;
        // "TQ==" yields 0x4D0000 and passes; "TR==" yields 0x4D1000 and is refused, although its
        // first byte would be the same.
        if (padding == 2 && (n & 0xFFFF) != 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (padding < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (padding < 1) out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

std::string sha256Hex(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return {};
    static constexpr std::string_view hex = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first, so 0x4D becomes "4d"; the 32 digest bytes give 64 characters.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

}  // namespace platform::detail
