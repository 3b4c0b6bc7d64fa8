#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// The number of user-perceived characters (extended grapheme clusters) in UTF-8 text; none when
// the text is not valid UTF-8.
std::optional<std::size_t> graphemeCount(std::string_view utf8);

// The first `count` user-perceived characters of UTF-8 text (all of it when shorter); none when
// the text is not valid UTF-8.
std::optional<std::string_view> graphemePrefix(std::string_view utf8, std::size_t count);

// The UTF-16 offsets at which each user-perceived character of `text` ends, in order (the last
// is the text's length).
std::vector<std::size_t> graphemeEnds(std::u16string_view text);

// True when both texts mean the same under Unicode canonical equivalence (a precomposed letter
// equals the letter followed by its combining mark).
bool canonicallyEqual(std::u16string_view first, std::u16string_view second);

}  // namespace base
