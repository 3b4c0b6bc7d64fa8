#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Base/Bytes.hpp"

namespace base {

// Standard alphabet, "=" padding, no line breaks.
std::string base64Encode(std::span<const std::uint8_t> bytes);
std::string base64Encode(std::string_view text);
// The length of the encoding of `byteCount` bytes, padding included.
std::size_t base64EncodedLength(std::size_t byteCount);
// The same text appended to `text` or `out`, for callers that build a larger text around it.
void appendBase64(std::string& text, std::span<const std::uint8_t> bytes);
void appendBase64(Bytes& out, std::span<const std::uint8_t> bytes);

// Strict: the length is a multiple of four, every character is in the standard alphabet, and "="
// appears only as one or two final padding characters. White space, line breaks, the URL-safe
// alphabet and missing padding all fail. Unused bits of the last group are not checked, as
// common decoders do not check them either.
std::optional<Bytes> base64Decode(std::string_view text);
// As strict, into `out`: true only when `text` decodes to exactly `out.size()` bytes (`out` is
// then filled; otherwise its contents are unspecified).
bool base64DecodeExactly(std::string_view text, std::span<std::uint8_t> out);

}  // namespace base
