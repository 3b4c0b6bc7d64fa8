#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "Base/Bytes.hpp"
#include "Tarnwick/RemoteProtocolError.hpp"

namespace tarnwick {

// The pairing exchange's type-length-value items: a value above 255 bytes travels as one run of
// items of the same type, each but the last exactly 255 bytes long.
using TLV8Items = std::map<std::uint8_t, base::Bytes>;
using TLV8List = std::vector<std::pair<std::uint8_t, base::Bytes>>;

inline constexpr std::size_t maximumTLV8Size = 65536;

RemoteResult<TLV8Items> decodeTLV8(std::span<const std::uint8_t> input);
// Types keep the given order; nothing is merged.
base::Bytes encodeTLV8(const TLV8List& items);

}  // namespace tarnwick
