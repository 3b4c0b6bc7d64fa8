/*
 * Derives stable identifiers by hashing a text and a key, and formats bytes as upper-case
 * hexadecimal. The keyed path hashes the text to a six-byte address, hashes the key to 16 bytes,
 * runs SipHash over the address under that key and prints the low 48 bits. The functions keep no
 * state, so equal inputs give equal results.
 */
#include "Tarnwick/RemoteAddressHashes.hpp"

#include <bit>
#include <cstdio>

#include "Base/Bytes.hpp"
#include "Base/Crypto.hpp"

namespace tarnwick {
namespace {

// Takes at most 8 bytes, since a ninth would need a shift of 64. Fewer bytes leave the high part
// zero, which sipHash24 relies on for its last word.
std::uint64_t littleEndianWord(std::span<const std::uint8_t> bytes) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) word |= std::uint64_t{bytes[i]} << (8 * i);
    return word;
}

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    // The word enters v3 before the two rounds and v0 after them; both steps are part of SipHash,
    // and reordering them changes every hash.
    void absorb(std::uint64_t word) {
        v3 ^= word;
        round();
        round();
        v0 ^= word;
    }
};

std::string hexByte(std::uint8_t byte) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

}  // namespace

std::array<std::uint8_t, 6> pseudoMACAddress(std::string_view text) {
    const auto digest = base::sha256(base::asBytes(text));
    std::array<std::uint8_t, 6> address{};
    std::copy_n(digest.begin(), address.size(), address.begin());
    // Clears the multicast bit and sets the locally administered bit, so a first byte of FF
    // becomes FE.
    address[0] = static_cast<std::uint8_t>((address[0] & 0xFC) | 0x02);
    return address;
}

std::array<std::uint8_t, 16> truncatedKeyDigest(std::span<const std::uint8_t> key) {
    const auto digest = base::sha256(key);
    std::array<std::uint8_t, 16> truncated{};
    std::copy_n(digest.begin(), truncated.size(), truncated.begin());
    return truncated;
}

std::uint64_t sipHash24(const std::array<std::uint8_t, 16>& key, std::span<const std::uint8_t> message) {
    const std::uint64_t k0 = littleEndianWord(std::span(key).first(8));
    const std::uint64_t k1 = littleEndianWord(std::span(key).last(8));
    SipState state{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
                   k1 ^ 0x7465646279746573ULL};
    const std::size_t whole = message.size() / 8 * 8;
    for (std::size_t offset = 0; offset < whole; offset += 8) {
        state.absorb(littleEndianWord(message.subspan(offset, 8)));
    }
    // The last word holds the 0 to 7 leftover bytes, with the message length modulo 256 in its top
    // byte. It is absorbed even when nothing is left over. A six-byte address has no whole words,
    // so this is its only one, with 06 on top.
    const std::uint64_t last =
        littleEndianWord(message.subspan(whole)) | (std::uint64_t{message.size() & 0xFF} << 56);
    state.absorb(last);
    state.v2 ^= 0xFF;
    for (int i = 0; i < 4; ++i) state.round();
    return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

std::string sipHashAddress(const std::array<std::uint8_t, 16>& key,
                           const std::array<std::uint8_t, 6>& address) {
    const std::uint64_t hash = sipHash24(key, address);
    std::string text;
    // Starting at bit 40 skips the top 16 bits: a hash of 0x1122334455667788 gives "334455667788".
    for (int shift = 40; shift >= 0; shift -= 8) text += hexByte(static_cast<std::uint8_t>(hash >> shift));
    return text;
}

std::string keyedAddressHash(std::string_view text, std::span<const std::uint8_t> key) {
    return sipHashAddress(truncatedKeyDigest(key), pseudoMACAddress(text));
}

std::vector<std::string> hexStrings(std::span<const std::uint8_t> bytes) {
    std::vector<std::string> texts;
    texts.reserve(bytes.size());
    for (const auto byte : bytes) texts.push_back(hexByte(byte));
    return texts;
}

std::string colonHex(std::span<const std::uint8_t> bytes) {
    std::string joined;
    for (const auto& part : hexStrings(bytes)) {
        if (!joined.empty()) joined += ':';
        joined += part;
    }
    return joined;
}

}  // namespace tarnwick
