#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "Base/Bytes.hpp"
#include "Tarnwick/RemoteProtocolError.hpp"

namespace tarnwick {

// The primitives of the companion link over OpenSSL, all with raw 32-byte keys. Library failures
// come back as `authentication`.

// HKDF over SHA-512 with the UTF-8 bytes of salt and info; 32 bytes out.
base::Bytes deriveKeyHKDF(std::span<const std::uint8_t> keyMaterial, std::string_view salt,
                          std::string_view info);

// ChaCha20-Poly1305 (RFC 8439). The box is the ciphertext followed by the 16-byte tag.
inline constexpr std::size_t chachaTagSize = 16;
RemoteResult<base::Bytes> chachaSeal(std::span<const std::uint8_t> key,
                                     const std::array<std::uint8_t, 12>& nonce,
                                     std::span<const std::uint8_t> plaintext,
                                     std::span<const std::uint8_t> additionalData);
// `malformed` for a box shorter than the tag, `authentication` when the tag does not verify.
RemoteResult<base::Bytes> chachaOpen(std::span<const std::uint8_t> key,
                                     const std::array<std::uint8_t, 12>& nonce,
                                     std::span<const std::uint8_t> box,
                                     std::span<const std::uint8_t> additionalData);

// The public half of a raw Ed25519 private key.
RemoteResult<base::Bytes> ed25519PublicKey(std::span<const std::uint8_t> privateKey);
RemoteResult<base::Bytes> ed25519Sign(std::span<const std::uint8_t> privateKey,
                                      std::span<const std::uint8_t> message);
bool ed25519Verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature);
// A fresh raw Ed25519 private key.
base::Bytes ed25519GeneratePrivateKey();

struct X25519KeyPair {
    base::Bytes privateKey;
    base::Bytes publicKey;
};
X25519KeyPair x25519Generate();
// Fails for a key of the wrong size and for a peer key that gives the all-zero secret.
RemoteResult<base::Bytes> x25519Agree(std::span<const std::uint8_t> privateKey,
                                      std::span<const std::uint8_t> peerPublicKey);

}  // namespace tarnwick
