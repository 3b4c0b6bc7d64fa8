#pragma once

#include <optional>
#include <string_view>

namespace sentrel {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view text);

// The "SleepDisabled" value of the power tool's settings listing. Exactly one line may name it,
// as exactly two words: the name and "0" or "1". Anything else is no answer.
std::optional<bool> parseSleepDisabled(std::string_view text);

}  // namespace sentrel
