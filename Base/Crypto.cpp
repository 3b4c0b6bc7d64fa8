#include "Base/Crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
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

namespace {

// The one-shot HMAC() looks the algorithm and its digest up again on every call, which costs
// several times the hashing itself; every command is checked this way, so a context with the
// algorithm already chosen is made once and copied for each key.
EVP_MAC_CTX* newHmacSha256Context() {
    static EVP_MAC_CTX* const prepared = [] {
        EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        EVP_MAC_CTX* context = mac ? EVP_MAC_CTX_new(mac) : nullptr;
        EVP_MAC_free(mac);  // the context keeps its own reference
        char digestName[] = "SHA256";
        const OSSL_PARAM parameters[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
            OSSL_PARAM_construct_end()};
        if (context == nullptr || EVP_MAC_CTX_set_params(context, parameters) != 1) std::abort();
        return context;
    }();
    EVP_MAC_CTX* context = EVP_MAC_CTX_dup(prepared);
    if (context == nullptr) std::abort();
    return context;
}

// Runs `context` from its keyed state (a null key keeps the one set before) over `message`.
std::array<std::uint8_t, 32> finishHmac(EVP_MAC_CTX* context, const unsigned char* key, std::size_t keySize,
                                        std::span<const std::uint8_t> message) {
    std::array<std::uint8_t, 32> tag{};
    std::size_t length = 0;
    if (EVP_MAC_init(context, key, keySize, nullptr) != 1 ||
        EVP_MAC_update(context, dataOrEmpty(message), message.size()) != 1 ||
        EVP_MAC_final(context, tag.data(), &length, tag.size()) != 1 || length != tag.size()) {
        std::abort();  // only on a broken OpenSSL installation
    }
    return tag;
}

}  // namespace

std::array<std::uint8_t, 32> hmacSha256(std::span<const std::uint8_t> key,
                                        std::span<const std::uint8_t> message) {
    EVP_MAC_CTX* context = newHmacSha256Context();
    const auto tag = finishHmac(context, dataOrEmpty(key), key.size(), message);
    EVP_MAC_CTX_free(context);
    return tag;
}

HmacSha256Key::HmacSha256Key(std::span<const std::uint8_t> key)
    : context_(newHmacSha256Context()), keySize_(key.size()) {
    // Keyed once here; every tag after this restarts from that state.
    (void)finishHmac(context_, dataOrEmpty(key), key.size(), {});
}

HmacSha256Key::~HmacSha256Key() {
    EVP_MAC_CTX_free(context_);  // clears the keyed state
}

std::array<std::uint8_t, 32> HmacSha256Key::tag(std::span<const std::uint8_t> message) const {
    return finishHmac(context_, nullptr, 0, message);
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
