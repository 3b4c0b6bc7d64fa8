#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

using Bytes = std::vector<std::uint8_t>;

// The bytes of a text as they are (UTF-8 for every text of this program), and back.
Bytes toBytes(std::string_view text);
std::string toString(std::span<const std::uint8_t> bytes);
// A view of a text's bytes without copying them.
std::span<const std::uint8_t> asBytes(std::string_view text);

// Two lower-case hexadecimal digits a byte.
std::string hexEncode(std::span<const std::uint8_t> bytes);
// Even number of hexadecimal digits of either case, nothing else.
std::optional<Bytes> hexDecode(std::string_view text);

}  // namespace base
