#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// Decodes the UTF-8 scalar at `index` and moves past it; none for a malformed sequence (an
// overlong form, a surrogate, a value past U+10FFFF or a cut-off sequence).
std::optional<char32_t> nextUtf8Scalar(std::string_view text, std::size_t& index);

// Text positions in other applications' fields count UTF-16 code units. Malformed UTF-8 becomes
// U+FFFD, and so does a lone surrogate going the other way.
std::u16string toUtf16(std::string_view utf8);
std::string toUtf8(std::u16string_view utf16);
std::size_t utf16Length(std::string_view utf8);

}  // namespace base
