#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Text encodings the file stores need. Kept inside the platform layer so the stores do not depend on
// anything beyond OpenSSL.
namespace platform::detail {

// Standard alphabet, padded, no line breaks.
std::string base64Encode(std::span<const std::uint8_t> bytes);
// Strict: padding required, no whitespace, unused trailing bits must be zero.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);
// Lower-case hex of the SHA-256 of the text.
std::string sha256Hex(std::string_view text);

}  // namespace platform::detail
