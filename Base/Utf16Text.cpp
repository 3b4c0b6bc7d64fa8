/*
 * Converts text between UTF-8 and UTF-16 and counts UTF-16 units. Both readers of UTF-8 step
 * through the bytes with nextUtf8Scalar, which moves the index forward even on failure, so their
 * loops end. Malformed input does not fail a conversion: it becomes U+FFFD in either direction.
 */
#include "Base/Utf16Text.hpp"

#include <cstdint>

namespace base {

// Decodes one scalar at `index`, advancing it; none for a malformed sequence.
std::optional<char32_t> nextUtf8Scalar(std::string_view text, std::size_t& index) {
    // The caller must pass an index below text.size().
    const auto lead = static_cast<std::uint8_t>(text[index]);
    std::size_t length = 0;
    char32_t scalar = 0;
    if (lead < 0x80) {
        ++index;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        scalar = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        scalar = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        scalar = lead & 0x07;
    } else {
        ++index;
        return std::nullopt;
    }
    if (index + length > text.size()) {
        index = text.size();
        return std::nullopt;
    }
    for (std::size_t offset = 1; offset < length; ++offset) {
        const auto next = static_cast<std::uint8_t>(text[index + offset]);
        if ((next & 0xC0) != 0x80) {
            // Stops at the byte that broke the sequence, so that it is read again as a lead: E2 41
            // 42 yields none, then 41, then 42.
            index += offset;
            return std::nullopt;
        }
        // E2 82 AC starts at 2, becomes 0x82, then 0x20AC.
        scalar = (scalar << 6) | (next & 0x3F);
    }
    index += length;
    // Indexed by length: the lowest scalar that needs that many bytes. C0 80 decodes to 0, below
    // 0x80, and is refused as overlong.
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (scalar < smallest[length] || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
        return std::nullopt;
    }
    return scalar;
}

std::u16string toUtf16(std::string_view utf8) {
    std::u16string result;
    // Enough for any input, as no sequence yields more units than it has bytes.
    result.reserve(utf8.size());
    std::size_t index = 0;
    while (index < utf8.size()) {
        const char32_t scalar = nextUtf8Scalar(utf8, index).value_or(U'\uFFFD');
        if (scalar >= 0x10000) {
            // U+1F600 leaves 0xF600, split into 0x3D and 0x200: D83D DE00.
            result.push_back(static_cast<char16_t>(0xD800 + ((scalar - 0x10000) >> 10)));
            result.push_back(static_cast<char16_t>(0xDC00 + ((scalar - 0x10000) & 0x3FF)));
        } else {
            result.push_back(static_cast<char16_t>(scalar));
        }
    }
    return result;
}

std::string toUtf8(std::u16string_view utf16) {
    std::string result;
    result.reserve(utf16.size());
    for (std::size_t index = 0; index < utf16.size(); ++index) {
        char32_t scalar = utf16[index];
        // The bound is tested before the next unit is read; a high surrogate at the very end falls
        // to the branch below.
        if (scalar >= 0xD800 && scalar <= 0xDBFF && index + 1 < utf16.size() && utf16[index + 1] >= 0xDC00 &&
            utf16[index + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            scalar = 0x10000 + ((scalar - 0xD800) << 10) + (utf16[index + 1] - 0xDC00);
            ++index;
        } else if (scalar >= 0xD800 && scalar <= 0xDFFF) {
            scalar = 0xFFFD;
        }
        if (scalar < 0x80) {
            result.push_back(static_cast<char>(scalar));
        } else if (scalar < 0x800) {
            result.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
            result.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
        } else if (scalar < 0x10000) {
            // 0x20AC becomes E2 82 AC.
            result.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
            result.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
        } else {
            result.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
            result.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
        }
    }
    return result;
}

// Uses the same decoder and replacement as toUtf16, so the result equals toUtf16(utf8).size()
// without building the string.
std::size_t utf16Length(std::string_view utf8) {
    std::size_t length = 0;
    std::size_t index = 0;
    while (index < utf8.size()) {
        const char32_t scalar = nextUtf8Scalar(utf8, index).value_or(U'\uFFFD');
        length += scalar >= 0x10000 ? 2 : 1;
    }
    return length;
}

}  // namespace base
