#pragma once

#include <string_view>

namespace base {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut-off
// sequence.
bool isValidUtf8(std::string_view text);

}  // namespace base
