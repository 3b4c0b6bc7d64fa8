#include "Base/Utf8.hpp"

#include <unicode/utf8.h>

#include <cstdint>

namespace base {

std::optional<std::u32string> decodeUtf8(std::string_view text) {
    std::u32string scalars;
    std::int32_t offset = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (offset < length) {
        UChar32 scalar = 0;
        U8_NEXT(text.data(), offset, length, scalar);
        if (scalar < 0) return std::nullopt;
        scalars.push_back(static_cast<char32_t>(scalar));
    }
    return scalars;
}

}  // namespace base
