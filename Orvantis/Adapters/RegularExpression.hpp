#pragma once

#include <optional>
#include <regex>
#include <string_view>

namespace orvanta {

// The one way the per-app adapters build their patterns (ECMAScript syntax, no options): none
// when the pattern does not compile, which callers treat as a pattern that never matches. The
// matcher recurses once per character it repeats over, so callers bound the texts they search
// (a few hundred characters); long outside text is scanned by hand instead.
std::optional<std::regex> makeRegularExpression(std::string_view pattern);

}  // namespace orvanta
