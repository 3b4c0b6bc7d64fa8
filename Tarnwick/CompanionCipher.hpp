#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "Base/Bytes.hpp"
#include "Tarnwick/RemoteProtocolError.hpp"

namespace tarnwick {

// The two directional keys and message counters of one verified companion connection. Each
// direction counts its own messages; a failed seal or open changes no counter, so a tampered
// frame does not shift the nonces of the frames after it.
struct CompanionCipher {
    // Everything the host sends.
    base::Bytes outputKey;
    // Everything the phone sends.
    base::Bytes inputKey;
    std::uint64_t outputCounter = 0;
    std::uint64_t inputCounter = 0;

    // Ciphertext followed by tag; `authentication` once the counter is exhausted.
    RemoteResult<base::Bytes> seal(std::span<const std::uint8_t> plaintext,
                                   std::span<const std::uint8_t> additionalData);
    RemoteResult<base::Bytes> open(std::span<const std::uint8_t> box,
                                   std::span<const std::uint8_t> additionalData);

    // The counter's 8 little-endian bytes followed by 4 zero bytes.
    static std::array<std::uint8_t, 12> messageNonce(std::uint64_t counter);
};

// A label of at most 12 bytes, right-aligned behind zero bytes.
RemoteResult<std::array<std::uint8_t, 12>> chachaNonce(std::string_view label);

// The pairing messages are sealed under fixed labels ("PS-Msg05", ...) instead of counters.
RemoteResult<base::Bytes> sealWithLabelNonce(std::span<const std::uint8_t> plaintext,
                                             std::span<const std::uint8_t> key, std::string_view label,
                                             std::span<const std::uint8_t> additionalData = {});
RemoteResult<base::Bytes> openWithLabelNonce(std::span<const std::uint8_t> box,
                                             std::span<const std::uint8_t> key, std::string_view label,
                                             std::span<const std::uint8_t> additionalData = {});

}  // namespace tarnwick
