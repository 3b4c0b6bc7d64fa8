/*
 * Converts UUIDs between sixteen raw bytes and their hyphenated text, draws random ones and hashes
 * them. Parsing and formatting walk the bytes in the same way, two digits at a time, and share one
 * rule for where a hyphen is skipped, so text that was written parses back to the same bytes. Both
 * letter cases go through one formatter that differs only in its digit table.
 */
#include "Base/Uuid.hpp"

#include <algorithm>

#include "Base/Crypto.hpp"

namespace base {
namespace {

// 32 digits and 4 hyphens.
constexpr std::size_t textLength = 36;

// Device identifiers are parsed and written on every command a phone sends, so both directions
// work on whole digit pairs without growing a string character by character.
constexpr std::array<std::int8_t, 256> hexValues = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (int digit = 0; digit < 10; ++digit) values['0' + digit] = static_cast<std::int8_t>(digit);
    for (int letter = 0; letter < 6; ++letter) {
        values['a' + letter] = static_cast<std::int8_t>(10 + letter);
        values['A' + letter] = static_cast<std::int8_t>(10 + letter);
    }
    return values;
}();

// Bytes 4, 6, 8 and 10 start a new group, after a hyphen.
bool startsGroup(std::size_t byte) {
    return byte == 4 || byte == 6 || byte == 8 || byte == 10;
}

void format(const std::array<std::uint8_t, 16>& bytes, const char* digits, std::string& text) {
    // Filling with hyphens first means the loop only steps over the separators. Assigning also
    // sets the length, so whatever the string held before is gone.
    text.assign(textLength, '-');
    std::size_t position = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Before byte 4 the position is 8, the first hyphen; stepping over it puts the next digit
        // at 9.
        if (startsGroup(i)) ++position;
        text[position++] = digits[bytes[i] >> 4];
        text[position++] = digits[bytes[i] & 0x0f];
    }
}

constexpr const char* lowerDigits = "0123456789abcdef";
constexpr const char* upperDigits = "0123456789ABCDEF";

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
    // The length must be checked first: the hyphen checks and the loop index up to character 35
    // without further bounds checks.
    if (text.size() != textLength) return std::nullopt;
    if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t position = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (startsGroup(i)) ++position;
        // The cast keeps bytes above 127 from becoming negative indexes where char is signed. A
        // character that is no digit, a misplaced hyphen included, yields -1 and fails the parse.
        const int high = hexValues[static_cast<unsigned char>(text[position])];
        const int low = hexValues[static_cast<unsigned char>(text[position + 1])];
        if (high < 0 || low < 0) return std::nullopt;
        // "a7" gives 10 << 4 | 7, which is 0xa7.
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
        position += 2;
    }
    return Uuid(bytes);
}

Uuid Uuid::random() {
    const Bytes drawn = randomBytes(16);
    std::array<std::uint8_t, 16> bytes{};
    std::copy(drawn.begin(), drawn.end(), bytes.begin());
    // Only the high four bits are replaced: 0xff becomes 0x4f, so the third group of the text
    // starts with 4. In byte 8 only the top two bits are fixed, so the fourth group starts with 8,
    // 9, a or b.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    return Uuid(bytes);
}

std::string Uuid::lowerText() const {
    std::string text;
    format(bytes_, lowerDigits, text);
    return text;
}

std::string Uuid::upperText() const {
    std::string text;
    format(bytes_, upperDigits, text);
    return text;
}

void Uuid::assignUpperText(std::string& text) const {
    format(bytes_, upperDigits, text);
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
