/*
 * Wraps OpenSSL's EVP interface into stateless functions for key derivation, authenticated
 * encryption, signatures and key agreement. Each call builds its own context, runs the steps as
 * one chain of conditions that stops at the first failure, and frees the OpenSSL objects through
 * owning pointers on the way out. Failures that input can cause come back as an error or as false.
 * Key generation and derivation have no error to return, so a failing library call there ends the
 * process.
 */
#include "Tarnwick/CompanionCrypto.hpp"

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <cstdlib>
#include <memory>

#include "Base/Bytes.hpp"

namespace tarnwick {
namespace {

// These deleters let unique_ptr own the OpenSSL objects, so that an early return or a failed step
// in a chain still frees them. unique_ptr does not call a deleter for a null pointer.
struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyContextDeleter {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, PkeyContextDeleter>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

// An empty span may hold a null pointer, and some EVP calls give null a meaning of its own. They
// get the address of a real byte instead, which is not read because the length passed with it is
// 0.
const unsigned char* dataOrEmpty(std::span<const std::uint8_t> bytes) {
    static const unsigned char empty = 0;
    return bytes.empty() ? &empty : bytes.data();
}

// Size in bytes of an Ed25519 or X25519 key, private or public, of an X25519 shared secret and of
// a ChaCha20 key.
constexpr std::size_t rawKeySize = 32;

// Null for a wrong size as well as for a key OpenSSL refuses, so callers have one test for both.
Pkey rawPrivateKey(int type, std::span<const std::uint8_t> key) {
    if (key.size() != rawKeySize) return nullptr;
    return Pkey(EVP_PKEY_new_raw_private_key(type, nullptr, key.data(), key.size()));
}

// Returns an empty buffer on failure, which cannot be taken for a key because a good one has 32
// bytes. The length goes in as the room available and comes back as the bytes written, hence the
// second test.
base::Bytes rawPublicKey(EVP_PKEY* key) {
    base::Bytes out(rawKeySize);
    std::size_t length = out.size();
    if (EVP_PKEY_get_raw_public_key(key, out.data(), &length) != 1 || length != rawKeySize) return {};
    return out;
}

// Used on keys that generate has just made, so a failure here does not stem from a caller's input
// and ends the process.
base::Bytes rawPrivateKeyOf(EVP_PKEY* key) {
    base::Bytes out(rawKeySize);
    std::size_t length = out.size();
    if (EVP_PKEY_get_raw_private_key(key, out.data(), &length) != 1 || length != rawKeySize) std::abort();
    return out;
}

// The key pointer must start as null: EVP_PKEY_keygen then allocates the object, and the returned
// Pkey takes ownership of it.
Pkey generate(int type) {
    PkeyContext context(EVP_PKEY_CTX_new_id(type, nullptr));
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &key) != 1) {
        std::abort();  // only on a broken OpenSSL installation or a failed random generator
    }
    return Pkey(key);
}

}  // namespace

// The hash, salt, key and info must be set between the init and the derive call, which the order
// of the chain ensures. SHA-512 yields blocks of 64 bytes, so the 32 bytes returned are the first
// half of the first block. An empty info is left out, which HKDF treats the same as an info of no
// bytes.
base::Bytes deriveKeyHKDF(std::span<const std::uint8_t> keyMaterial, std::string_view salt,
                          std::string_view info) {
    PkeyContext context(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    base::Bytes out(32);
    std::size_t length = out.size();
    const auto saltBytes = base::asBytes(salt);
    const auto infoBytes = base::asBytes(info);
    // An absent salt is the same as an empty one: both become a block of zeros in the HMAC key.
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_hkdf_md(context.get(), EVP_sha512()) != 1 ||
        (!saltBytes.empty() && EVP_PKEY_CTX_set1_hkdf_salt(context.get(), saltBytes.data(),
                                                           static_cast<int>(saltBytes.size())) != 1) ||
        EVP_PKEY_CTX_set1_hkdf_key(context.get(), dataOrEmpty(keyMaterial),
                                   static_cast<int>(keyMaterial.size())) != 1 ||
        (!infoBytes.empty() && EVP_PKEY_CTX_add1_hkdf_info(context.get(), infoBytes.data(),
                                                           static_cast<int>(infoBytes.size())) != 1) ||
        EVP_PKEY_derive(context.get(), out.data(), &length) != 1 || length != out.size()) {
        std::abort();  // only on a broken OpenSSL installation
    }
    return out;
}

// A key and nonce pair must not seal two different messages, and nothing here can notice it, so
// the caller has to keep that rule. The additional data goes in first, with a null output pointer
// that marks it as authenticated but not encrypted. The tag exists only after the final step and
// is therefore fetched last. A plaintext of 5 bytes gives a box of 21: ciphertext in bytes 0 to 4,
// tag in bytes 5 to 20.
RemoteResult<base::Bytes> chachaSeal(std::span<const std::uint8_t> key,
                                     const std::array<std::uint8_t, 12>& nonce,
                                     std::span<const std::uint8_t> plaintext,
                                     std::span<const std::uint8_t> additionalData) {
    if (key.size() != rawKeySize) return failure(RemoteProtocolError::authentication);
    CipherContext context(EVP_CIPHER_CTX_new());
    base::Bytes box(plaintext.size() + chachaTagSize);
    int length = 0;
    if (!context ||
        EVP_EncryptInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()) != 1 ||
        (!additionalData.empty() && EVP_EncryptUpdate(context.get(), nullptr, &length, additionalData.data(),
                                                      static_cast<int>(additionalData.size())) != 1) ||
        EVP_EncryptUpdate(context.get(), box.data(), &length, dataOrEmpty(plaintext),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), box.data() + length, &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(chachaTagSize),
                            box.data() + plaintext.size()) != 1) {
        return failure(RemoteProtocolError::authentication);
    }
    return box;
}

// The reverse of chachaSeal, and it needs the same additional data byte for byte. A box of exactly
// 16 bytes is valid and opens to an empty plaintext.
RemoteResult<base::Bytes> chachaOpen(std::span<const std::uint8_t> key,
                                     const std::array<std::uint8_t, 12>& nonce,
                                     std::span<const std::uint8_t> box,
                                     std::span<const std::uint8_t> additionalData) {
    if (box.size() < chachaTagSize) return failure(RemoteProtocolError::malformed);
    if (key.size() != rawKeySize) return failure(RemoteProtocolError::authentication);
    const auto ciphertext = box.first(box.size() - chachaTagSize);
    // Copied because the control call that sets the tag takes a pointer to mutable memory, while
    // the box is read-only.
    base::Bytes tag(box.end() - chachaTagSize, box.end());
    CipherContext context(EVP_CIPHER_CTX_new());
    base::Bytes plaintext(ciphertext.size());
    int length = 0;
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(chachaTagSize),
                            tag.data()) != 1 ||
        (!additionalData.empty() && EVP_DecryptUpdate(context.get(), nullptr, &length, additionalData.data(),
                                                      static_cast<int>(additionalData.size())) != 1) ||
        EVP_DecryptUpdate(context.get(), plaintext.data(), &length, dataOrEmpty(ciphertext),
                          static_cast<int>(ciphertext.size())) != 1 ||
        EVP_DecryptFinal_ex(context.get(), plaintext.data() + length, &length) != 1) {
        return failure(RemoteProtocolError::authentication);
    }
    // Reached only after EVP_DecryptFinal_ex has checked the tag. Decrypted bytes exist before
    // that point, but a mismatch discards them with the local buffer.
    return plaintext;
}

RemoteResult<base::Bytes> ed25519PublicKey(std::span<const std::uint8_t> privateKey) {
    const Pkey key = rawPrivateKey(EVP_PKEY_ED25519, privateKey);
    if (!key) return failure(RemoteProtocolError::authentication);
    auto publicKey = rawPublicKey(key.get());
    if (publicKey.empty()) return failure(RemoteProtocolError::authentication);
    return publicKey;
}

// The digest argument stays null because Ed25519 does its own hashing, and the whole message is
// passed in a single call because the algorithm does not sign in pieces. A signature has 64 bytes.
RemoteResult<base::Bytes> ed25519Sign(std::span<const std::uint8_t> privateKey,
                                      std::span<const std::uint8_t> message) {
    const Pkey key = rawPrivateKey(EVP_PKEY_ED25519, privateKey);
    DigestContext context(EVP_MD_CTX_new());
    base::Bytes signature(64);
    std::size_t length = signature.size();
    if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &length, dataOrEmpty(message), message.size()) != 1 ||
        length != signature.size()) {
        return failure(RemoteProtocolError::authentication);
    }
    return signature;
}

// The sizes are tested before OpenSSL sees the data. A malformed key, a failed allocation and a
// wrong signature all give false, so a caller cannot tell them apart.
bool ed25519Verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature) {
    if (publicKey.size() != rawKeySize || signature.size() != 64) return false;
    const Pkey key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    DigestContext context(EVP_MD_CTX_new());
    return key && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(context.get(), signature.data(), signature.size(), dataOrEmpty(message),
                            message.size()) == 1;
}

base::Bytes ed25519GeneratePrivateKey() {
    const Pkey key = generate(EVP_PKEY_ED25519);
    return rawPrivateKeyOf(key.get());
}

// Both halves are read from one key object, so they belong together.
X25519KeyPair x25519Generate() {
    const Pkey key = generate(EVP_PKEY_X25519);
    return {rawPrivateKeyOf(key.get()), rawPublicKey(key.get())};
}

// Both ends reach the same 32 bytes, each from its own private key and the other's public key. The
// result is the raw shared value, without any hashing.
RemoteResult<base::Bytes> x25519Agree(std::span<const std::uint8_t> privateKey,
                                      std::span<const std::uint8_t> peerPublicKey) {
    const Pkey own = rawPrivateKey(EVP_PKEY_X25519, privateKey);
    if (!own || peerPublicKey.size() != rawKeySize) return failure(RemoteProtocolError::authentication);
    const Pkey peer(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublicKey.data(), peerPublicKey.size()));
    PkeyContext context(EVP_PKEY_CTX_new(own.get(), nullptr));
    base::Bytes shared(rawKeySize);
    std::size_t length = shared.size();
    // OpenSSL refuses a peer key that yields the all-zero secret (a small-order point).
    if (!peer || !context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(context.get(), shared.data(), &length) != 1 || length != rawKeySize) {
        return failure(RemoteProtocolError::authentication);
    }
    return shared;
}

}  // namespace tarnwick
