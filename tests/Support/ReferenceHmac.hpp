#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace testsupport {

// HMAC-SHA256 of the message's bytes under the key, as standard base64, computed by the openssl
// command-line tool in a child process: an implementation that shares no code with ours.
std::string referenceHmacSha256Base64(std::string_view message, std::span<const std::uint8_t> key);

}  // namespace testsupport
