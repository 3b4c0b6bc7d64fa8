/*
 * Maps A to Z onto a to z byte by byte in a copy, independent of the locale.
 */
#include "Base/AsciiText.hpp"

#include <algorithm>

namespace base {

std::string asciiLowercased(std::string_view text) {
    std::string result(text);
    std::ranges::transform(result, result.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return result;
}

}  // namespace base
