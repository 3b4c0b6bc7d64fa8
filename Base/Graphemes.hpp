#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace base {

// The number of user-perceived characters (extended grapheme clusters) in UTF-8 text; none when
// the text is not valid UTF-8.
std::optional<std::size_t> graphemeCount(std::string_view utf8);

// The first `count` user-perceived characters of UTF-8 text (all of it when shorter); none when
// the text is not valid UTF-8.
std::optional<std::string_view> graphemePrefix(std::string_view utf8, std::size_t count);

}  // namespace base
