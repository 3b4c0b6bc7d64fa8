#pragma once

#include <string>
#include <string_view>

namespace orvanta {

// Decodes UTF-8 that may be cut or damaged: each maximal ill-formed subsequence becomes one
// U+FFFD, as the Unicode Standard recommends, so it never fails. Shared by the player-log readers.
std::string decodeUTF8Repairing(std::string_view bytes);

}  // namespace orvanta
