/*
 * Walks UTF-8 text once with ICU's decoding macro, stopping at the first bad sequence; checking
 * and decoding share that walk, so they accept exactly the same input.
 */
#include "Base/Utf8.hpp"

#include <unicode/utf8.h>

#include <cstdint>

namespace base {

namespace {

// Calls `each` with every scalar; false at the first ill-formed sequence.
template <class F>
bool forEachScalar(std::string_view text, F each) {
    std::int32_t offset = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (offset < length) {
        UChar32 scalar = 0;
        U8_NEXT(text.data(), offset, length, scalar);
        // ICU reports an ill-formed sequence as a negative value, so U+0000 passes as an ordinary
        // scalar. Empty text never gets here and counts as well-formed.
        if (scalar < 0) return false;
        each(static_cast<char32_t>(scalar));
    }
    return true;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    return forEachScalar(text, [](char32_t) {});
}

std::optional<std::u32string> decodeUtf8(std::string_view text) {
    std::u32string scalars;
    // Scalars gathered before a bad sequence are dropped with the local string, so a caller never
    // sees a partial result.
    if (!forEachScalar(text, [&](char32_t scalar) { scalars.push_back(scalar); })) return std::nullopt;
    return scalars;
}

}  // namespace base
