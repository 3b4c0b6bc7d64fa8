#pragma once

#include <string_view>

namespace orvanta {

// Texts a phone or the system gives us are checked against the full Unicode set of white space and
// line breaks, not just ASCII, so a name made of no-break spaces is as empty as one made of blanks.
bool isBlankPairingText(std::string_view text);
bool containsWhitespaceOrNewline(std::string_view text);

}  // namespace orvanta
