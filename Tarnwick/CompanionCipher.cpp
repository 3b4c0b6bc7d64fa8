/*
 * Seals and opens messages under two kinds of nonce: a running counter for each direction of a
 * verified connection, and a fixed label for the pairing messages. Both kinds fill 12 bytes and go
 * to chachaSeal or chachaOpen, whose errors pass through unchanged. The nonce is not part of the
 * box, so counted messages must be opened in the order in which they were sealed.
 */
#include "Tarnwick/CompanionCipher.hpp"

#include <algorithm>

#include "Tarnwick/CompanionCrypto.hpp"

namespace tarnwick {
namespace {

// The highest counter value is given up as a stop mark. A direction that reaches it refuses
// further messages, so the counter cannot wrap to 0 and use a nonce twice under one key.
constexpr std::uint64_t exhausted = std::numeric_limits<std::uint64_t>::max();

}  // namespace

std::array<std::uint8_t, 12> CompanionCipher::messageNonce(std::uint64_t counter) {
    std::array<std::uint8_t, 12> nonce{};
    // The lowest byte goes first: counter 258 (0x0102) gives 02 01 followed by ten zero bytes.
    for (std::size_t i = 0; i < 8; ++i) nonce[i] = static_cast<std::uint8_t>(counter >> (8 * i));
    return nonce;
}

RemoteResult<base::Bytes> CompanionCipher::seal(std::span<const std::uint8_t> plaintext,
                                                std::span<const std::uint8_t> additionalData) {
    if (outputCounter == exhausted) return failure(RemoteProtocolError::authentication);
    auto box = chachaSeal(outputKey, messageNonce(outputCounter), plaintext, additionalData);
    if (box) ++outputCounter;
    return box;
}

RemoteResult<base::Bytes> CompanionCipher::open(std::span<const std::uint8_t> box,
                                                std::span<const std::uint8_t> additionalData) {
    if (inputCounter == exhausted) return failure(RemoteProtocolError::authentication);
    auto plaintext = chachaOpen(inputKey, messageNonce(inputCounter), box, additionalData);
    if (plaintext) ++inputCounter;
    return plaintext;
}

RemoteResult<std::array<std::uint8_t, 12>> chachaNonce(std::string_view label) {
    std::array<std::uint8_t, 12> nonce{};
    if (label.size() > nonce.size()) return failure(RemoteProtocolError::malformed);
    // Copying to the end minus the label's size leaves the zeros in front: the 8 bytes of
    // "PS-Msg05" fill positions 4 to 11.
    std::copy(label.begin(), label.end(), nonce.end() - static_cast<std::ptrdiff_t>(label.size()));
    return nonce;
}

RemoteResult<base::Bytes> sealWithLabelNonce(std::span<const std::uint8_t> plaintext,
                                             std::span<const std::uint8_t> key, std::string_view label,
                                             std::span<const std::uint8_t> additionalData) {
    const auto nonce = chachaNonce(label);
    if (!nonce) return failure(nonce.error());
    return chachaSeal(key, *nonce, plaintext, additionalData);
}

RemoteResult<base::Bytes> openWithLabelNonce(std::span<const std::uint8_t> box,
                                             std::span<const std::uint8_t> key, std::string_view label,
                                             std::span<const std::uint8_t> additionalData) {
    if (box.size() < chachaTagSize) return failure(RemoteProtocolError::malformed);
    const auto nonce = chachaNonce(label);
    if (!nonce) return failure(nonce.error());
    return chachaOpen(key, *nonce, box, additionalData);
}

}  // namespace tarnwick
