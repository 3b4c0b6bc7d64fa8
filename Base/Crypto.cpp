#include "Base/Crypto.hpp"

// The plain SHA-256 interface is marked deprecated in OpenSSL 3 in favour of EVP, which cannot copy
// a state without allocating (see the HMAC below).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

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

// The keyed states are copied for every tag, which the EVP interfaces can only do by allocating a
// new provider context each time; the plain SHA-256 state is a value that copies for free.
constexpr std::size_t kSha256BlockSize = 64;

void keyedState(SHA256_CTX& state, const std::array<std::uint8_t, kSha256BlockSize>& key, std::uint8_t pad) {
    std::array<std::uint8_t, kSha256BlockSize> block{};
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = key[i] ^ pad;
    if (SHA256_Init(&state) != 1 || SHA256_Update(&state, block.data(), block.size()) != 1) std::abort();
    OPENSSL_cleanse(block.data(), block.size());
}

}  // namespace

struct HmacSha256Key::States {
    SHA256_CTX inner;
    SHA256_CTX outer;
};

std::array<std::uint8_t, 32> hmacSha256(std::span<const std::uint8_t> key,
                                        std::span<const std::uint8_t> message) {
    return HmacSha256Key(key).tag(message);
}

HmacSha256Key::HmacSha256Key(std::span<const std::uint8_t> key)
    : states_(std::make_unique<States>()), keySize_(key.size()) {
    // A key longer than a block is replaced by its digest; a shorter one is padded with zeros.
    std::array<std::uint8_t, kSha256BlockSize> block{};
    if (key.size() > block.size()) {
        const auto digest = sha256(key);
        std::copy(digest.begin(), digest.end(), block.begin());
    } else {
        std::copy(key.begin(), key.end(), block.begin());
    }
    keyedState(states_->inner, block, 0x36);
    keyedState(states_->outer, block, 0x5c);
    OPENSSL_cleanse(block.data(), block.size());
}

HmacSha256Key::~HmacSha256Key() {
    OPENSSL_cleanse(states_.get(), sizeof(States));
}

std::array<std::uint8_t, 32> HmacSha256Key::tag(std::span<const std::uint8_t> message) const {
    std::array<std::uint8_t, 32> inner{};
    std::array<std::uint8_t, 32> tag{};
    SHA256_CTX state = states_->inner;
    if (SHA256_Update(&state, dataOrEmpty(message), message.size()) != 1 ||
        SHA256_Final(inner.data(), &state) != 1) {
        std::abort();  // only on a broken OpenSSL installation
    }
    state = states_->outer;
    if (SHA256_Update(&state, inner.data(), inner.size()) != 1 || SHA256_Final(tag.data(), &state) != 1) {
        std::abort();
    }
    OPENSSL_cleanse(&state, sizeof(state));
    OPENSSL_cleanse(inner.data(), inner.size());
    return tag;
}

bool HmacSha256Key::verifyBase64(std::string_view signature, std::string_view message) const {
    // Decoded in place: a signature of any other length cannot match.
    std::array<std::uint8_t, 32> presented{};
    if (!base64DecodeExactly(signature, presented)) return false;
    return constantTimeEqual(presented, tag(asBytes(message)));
}

std::string hmacSHA256Base64(std::string_view message, std::span<const std::uint8_t> key) {
    return base64Encode(hmacSha256(key, asBytes(message)));
}

bool verifyHMACSHA256Base64(std::string_view signature, std::string_view message,
                            std::span<const std::uint8_t> key) {
    std::array<std::uint8_t, 32> presented{};
    if (!base64DecodeExactly(signature, presented)) return false;
    return constantTimeEqual(presented, hmacSha256(key, asBytes(message)));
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
