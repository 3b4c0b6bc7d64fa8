#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "Base/Bytes.hpp"

namespace base {

// HMAC-SHA256 under a key of any length.
std::array<std::uint8_t, 32> hmacSha256(std::span<const std::uint8_t> key,
                                        std::span<const std::uint8_t> message);

// The signature form used on the wire: standard padded base64 of HMAC-SHA256 over the message's
// UTF-8 bytes.
std::string hmacSHA256Base64(std::string_view message, std::span<const std::uint8_t> key);

// True when `signature` is strict standard base64 of the message's tag under the key. Every
// failure, including malformed base64 and a tag of the wrong length, is false. The comparison
// takes the same time wherever the first difference lies.
bool verifyHMACSHA256Base64(std::string_view signature, std::string_view message,
                            std::span<const std::uint8_t> key);

// HMAC-SHA256 under one key, set up once for a key that signs or checks many messages: each use
// starts from copies of the hash states the key leaves behind instead of hashing the key anew, and
// allocates nothing. A use reads the object only, so threads may share one.
class HmacSha256Key {
public:
    explicit HmacSha256Key(std::span<const std::uint8_t> key);
    ~HmacSha256Key();

    HmacSha256Key(const HmacSha256Key&) = delete;
    HmacSha256Key& operator=(const HmacSha256Key&) = delete;

    std::size_t keySize() const { return keySize_; }
    std::array<std::uint8_t, 32> tag(std::span<const std::uint8_t> message) const;
    // As verifyHMACSHA256Base64 under this key.
    bool verifyBase64(std::string_view signature, std::string_view message) const;

private:
    struct States;  // the hash states after the inner and the outer padded key
    std::unique_ptr<States> states_;
    std::size_t keySize_;
};

// Lengths first; equal lengths are compared over every byte without an early exit.
bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// Bytes from the cryptographic random generator. Aborts the process if the generator fails:
// predictable keys or nonces would be worse than stopping.
Bytes randomBytes(std::size_t count);

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 64> sha512(std::span<const std::uint8_t> data);

}  // namespace base
