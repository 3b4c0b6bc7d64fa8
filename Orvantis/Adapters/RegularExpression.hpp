#pragma once

#include <optional>
#include <regex>
#include <string_view>

namespace orvanta {

// The one way the per-app adapters build their patterns (ECMAScript syntax, no options): none
// when the pattern does not compile, which callers treat as a pattern that never matches.
std::optional<std::regex> makeRegularExpression(std::string_view pattern);

// Capture group 1 of the first match anywhere in `text`; none without a match or a pattern.
std::optional<std::string> firstCapture(const std::optional<std::regex>& pattern, std::string_view text);

}  // namespace orvanta
