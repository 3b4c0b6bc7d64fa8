#include "Orvantis/Pairing/PairingText.hpp"

namespace orvanta {

namespace {

// The byte length of the white-space or line-break scalar that starts at `text`, or 0. Covers
// U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F
// and U+3000.
std::size_t whitespaceLength(std::string_view text) {
    auto c = static_cast<unsigned char>(text[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    auto starts = [&](std::string_view prefix) { return text.starts_with(prefix); };
    if (starts("\xC2\x85") || starts("\xC2\xA0")) return 2;
    if (starts("\xE1\x9A\x80") || starts("\xE2\x80\xA8") || starts("\xE2\x80\xA9") ||
        starts("\xE2\x80\xAF") || starts("\xE2\x81\x9F") || starts("\xE3\x80\x80")) {
        return 3;
    }
    if (text.size() >= 3 && text[0] == '\xE2' && text[1] == '\x80' &&
        static_cast<unsigned char>(text[2]) >= 0x80 && static_cast<unsigned char>(text[2]) <= 0x8A) {
        return 3;
    }
    return 0;
}

}  // namespace

bool isBlankPairingText(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto length = whitespaceLength(text.substr(i));
        if (length == 0) return false;
        i += length;
    }
    return true;
}

bool containsWhitespaceOrNewline(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (whitespaceLength(text.substr(i)) != 0) return true;
    }
    return false;
}

}  // namespace orvanta
