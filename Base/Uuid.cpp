#include "Base/Uuid.hpp"

#include <algorithm>

#include "Base/Crypto.hpp"

namespace base {
namespace {

constexpr std::size_t textLength = 36;

bool isHyphenPosition(std::size_t index) {
    return index == 8 || index == 13 || index == 18 || index == 23;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string format(const std::array<std::uint8_t, 16>& bytes, const char* digits) {
    std::string text;
    text.reserve(textLength);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0f]);
    }
    return text;
}

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != textLength) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        const int value = hexValue(text[i]);
        if (value < 0) return std::nullopt;
        bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] << 4 | value);
        ++nibble;
    }
    return Uuid(bytes);
}

Uuid Uuid::random() {
    const Bytes drawn = randomBytes(16);
    std::array<std::uint8_t, 16> bytes{};
    std::copy(drawn.begin(), drawn.end(), bytes.begin());
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    return Uuid(bytes);
}

std::string Uuid::lowerText() const {
    return format(bytes_, "0123456789abcdef");
}

std::string Uuid::upperText() const {
    return format(bytes_, "0123456789ABCDEF");
}

}  // namespace base

std::size_t std::hash<base::Uuid>::operator()(const base::Uuid& uuid) const noexcept {
    // FNV-1a over the sixteen bytes.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const auto byte : uuid.bytes()) {
        hash = (hash ^ byte) * 0x100000001b3ull;
    }
    return static_cast<std::size_t>(hash);
}
