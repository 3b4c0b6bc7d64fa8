#include "Base/Crypto.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>

#include "Base/Base64.hpp"

namespace base {
namespace {

// OpenSSL does not accept a null pointer for empty input everywhere; give it a valid address.
const unsigned char* dataOrEmpty(std::span<const std::uint8_t> bytes) {
    static const unsigned char empty = 0;
    return bytes.empty() ? &empty : bytes.data();
}

template <std::size_t size>
std::array<std::uint8_t, size> digest(const EVP_MD* type, std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, size> out{};
    unsigned int length = 0;
    if (EVP_Digest(dataOrEmpty(data), data.size(), out.data(), &length, type, nullptr) != 1 ||
        length != size) {
        std::abort();  // only on a broken OpenSSL installation
    }
    return out;
}

}  // namespace

std::array<std::uint8_t, 32> hmacSha256(std::span<const std::uint8_t> key,
                                        std::span<const std::uint8_t> message) {
    std::array<std::uint8_t, 32> tag{};
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), dataOrEmpty(key), static_cast<int>(key.size()), dataOrEmpty(message),
             message.size(), tag.data(), &length) == nullptr ||
        length != tag.size()) {
        std::abort();  // only on a broken OpenSSL installation
    }
    return tag;
}

std::string hmacSHA256Base64(std::string_view message, std::span<const std::uint8_t> key) {
    return base64Encode(hmacSha256(key, asBytes(message)));
}

bool verifyHMACSHA256Base64(std::string_view signature, std::string_view message,
                            std::span<const std::uint8_t> key) {
    const auto presented = base64Decode(signature);
    if (!presented) return false;
    return constantTimeEqual(*presented, hmacSha256(key, asBytes(message)));
}

bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (a.size() != b.size()) return false;
    volatile std::uint8_t difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference = difference | static_cast<std::uint8_t>(a[i] ^ b[i]);
    }
    return difference == 0;
}

Bytes randomBytes(std::size_t count) {
    Bytes bytes(count);
    constexpr std::size_t chunk = 1 << 20;  // RAND_bytes takes an int length
    for (std::size_t offset = 0; offset < count; offset += chunk) {
        const auto length = static_cast<int>(std::min(chunk, count - offset));
        if (RAND_bytes(bytes.data() + offset, length) != 1) std::abort();
    }
    return bytes;
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
    return digest<32>(EVP_sha256(), data);
}

std::array<std::uint8_t, 64> sha512(std::span<const std::uint8_t> data) {
    return digest<64>(EVP_sha512(), data);
}

}  // namespace base
