#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// Stable pseudo hardware values derived from the host identity, for the advertised records and
// the pairing information: they never reveal a real interface address.

// SHA-256 of the text's UTF-8 bytes, first 6 bytes, marked locally administered unicast.
std::array<std::uint8_t, 6> pseudoMACAddress(std::string_view text);

// The first 16 bytes of the SHA-256 digest of the key bytes.
std::array<std::uint8_t, 16> truncatedKeyDigest(std::span<const std::uint8_t> key);

// SipHash-2-4 with the key read as two little-endian 64-bit words.
std::uint64_t sipHash24(const std::array<std::uint8_t, 16>& key, std::span<const std::uint8_t> message);

// The low 48 bits of sipHash24 of the address, as 12 upper-case hexadecimal digits, high byte first.
std::string sipHashAddress(const std::array<std::uint8_t, 16>& key,
                           const std::array<std::uint8_t, 6>& address);

// sipHashAddress of the text's pseudo MAC address under the key's truncated digest.
std::string keyedAddressHash(std::string_view text, std::span<const std::uint8_t> key);

// One two-digit upper-case hexadecimal text per byte.
std::vector<std::string> hexStrings(std::span<const std::uint8_t> bytes);

// hexStrings joined with ":" (e.g. "BA:78:16:BF:8F:01").
std::string colonHex(std::span<const std::uint8_t> bytes);

}  // namespace tarnwick
