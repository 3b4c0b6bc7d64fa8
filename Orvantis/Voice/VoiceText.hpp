#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Base/Utf16Text.hpp"

namespace orvanta {

// The limits of dictated text and of text read from a field.
inline constexpr std::size_t maximumVoiceTextBytes = 32768;
inline constexpr std::size_t maximumVoiceTextUtf16Units = 8192;

// A control character other than tab and line feed (C0, DEL and C1). Malformed UTF-8 counts as
// disallowed.
bool containsDisallowedVoiceCharacter(std::string_view utf8);
bool isAcceptableVoiceText(std::string_view utf8);

using base::toUtf16;
using base::toUtf8;
using base::utf16Length;

// Exact equality of the UTF-16 code units; no normalisation.
bool utf16TextEquals(std::string_view first, std::string_view second);

}  // namespace orvanta
