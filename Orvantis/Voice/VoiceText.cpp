/*
 * Checks UTF-8 text against the voice limits and compares two texts by their UTF-16 form.
 */
#include "Orvantis/Voice/VoiceText.hpp"

#include "Base/Utf16Text.hpp"

namespace orvanta {

bool containsDisallowedVoiceCharacter(std::string_view utf8) {
    std::size_t index = 0;
    while (index < utf8.size()) {
        const auto scalar = base::nextUtf8Scalar(utf8, index);
        if (!scalar) return true;
        if (*scalar <= 0x1F && *scalar != 0x09 && *scalar != 0x0A) return true;
        if (*scalar >= 0x7F && *scalar <= 0x9F) return true;
    }
    return false;
}

bool isAcceptableVoiceText(std::string_view utf8) {
    // The byte count comes first because it needs no scan, so an oversized text is refused before
    // the two checks that walk through it.
    return utf8.size() <= maximumVoiceTextBytes && utf16Length(utf8) <= maximumVoiceTextUtf16Units &&
           !containsDisallowedVoiceCharacter(utf8);
}

bool utf16TextEquals(std::string_view first, std::string_view second) {
    return toUtf16(first) == toUtf16(second);
}

}  // namespace orvanta
