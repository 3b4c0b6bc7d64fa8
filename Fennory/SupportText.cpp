#include "Fennory/SupportText.hpp"

#include <unicode/uchar.h>

#include "Base/Utf8.hpp"

namespace fennory {

bool isTrimmedSpace(char32_t scalar) {
    if (scalar >= 0x09 && scalar <= 0x0D) return true;
    if (scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029) return true;
    return u_charType(static_cast<UChar32>(scalar)) == U_SPACE_SEPARATOR;
}

namespace {

// The length in bytes of the UTF-8 sequence that starts with `lead`.
std::size_t supportTextSequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xE) return 3;
    return 4;
}

}  // namespace

std::string trimmed(std::string_view text) {
    const auto scalars = base::decodeUtf8(text);
    if (!scalars) {
        const auto first = text.find_first_not_of(" \t\n\v\f\r");
        if (first == std::string_view::npos) return {};
        return std::string(text.substr(first, text.find_last_not_of(" \t\n\v\f\r") - first + 1));
    }
    // Walk the bytes beside the scalars, so the kept middle is copied exactly as it came.
    std::size_t offset = 0;
    std::size_t begin = std::string_view::npos, end = 0;
    for (const char32_t scalar : *scalars) {
        const auto length = supportTextSequenceLength(static_cast<unsigned char>(text[offset]));
        if (!isTrimmedSpace(scalar)) {
            if (begin == std::string_view::npos) begin = offset;
            end = offset + length;
        }
        offset += length;
    }
    if (begin == std::string_view::npos) return {};
    return std::string(text.substr(begin, end - begin));
}

}  // namespace fennory
