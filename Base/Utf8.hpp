#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut-off
// sequence.
bool isValidUtf8(std::string_view text);

// The Unicode scalars of UTF-8 text; none when the text is not well-formed UTF-8 (overlong
// forms, surrogates and values past U+10FFFF included).
std::optional<std::u32string> decodeUtf8(std::string_view text);

}  // namespace base
