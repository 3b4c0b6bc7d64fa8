#pragma once

#include <string>
#include <string_view>

namespace fennory {

// Whether a Unicode scalar is white space or a line break that trimming removes: the space
// separators, the line and paragraph separators, U+0009 to U+000D and U+0085.
bool isTrimmedSpace(char32_t scalar);

// The text without white space and line breaks at either end; nothing inside is touched. Text that
// is not well-formed UTF-8 is trimmed of ASCII white space only.
std::string trimmed(std::string_view text);

}  // namespace fennory
