/*
 * Reads and writes items made of a one-byte type, a one-byte length and a value. A value over 255
 * bytes travels as several items of one type in a row, which the encoder splits and the decoder
 * joins again.
 */
#include "Tarnwick/TLV8.hpp"

#include <algorithm>

namespace tarnwick {

RemoteResult<TLV8Items> decodeTLV8(std::span<const std::uint8_t> input) {
    if (input.size() > maximumTLV8Size) return failure(RemoteProtocolError::tooLarge);
    TLV8Items items;
    std::size_t position = 0;
    std::optional<std::pair<std::uint8_t, std::size_t>> previous;
    while (position < input.size()) {
        if (input.size() - position < 2) return failure(RemoteProtocolError::malformed);
        const std::uint8_t type = input[position];
        const std::size_t length = input[position + 1];
        // Compared by subtraction, once the two header bytes are known to be there, so the
        // unsigned difference cannot wrap.
        if (input.size() - position - 2 < length) return failure(RemoteProtocolError::malformed);
        auto [entry, isNew] = items.try_emplace(type);
        // A type may come back only to continue the item right before it, which must have been full.
        if (!isNew && !(previous && previous->first == type && previous->second == 255)) {
            return failure(RemoteProtocolError::malformed);
        }
        const auto value = input.subspan(position + 2, length);
        entry->second.insert(entry->second.end(), value.begin(), value.end());
        previous = std::pair{type, length};
        position += 2 + length;
    }
    return items;
}

base::Bytes encodeTLV8(const TLV8List& items) {
    base::Bytes out;
    for (const auto& [type, value] : items) {
        // The loop below would write nothing for an empty value, so its type is sent here with
        // length 0.
        if (value.empty()) {
            out.push_back(type);
            out.push_back(0);
            continue;
        }
        // 300 bytes go out as 255 and 45; 510 go out as two full fragments with no empty one after
        // them.
        for (std::size_t offset = 0; offset < value.size(); offset += 255) {
            const std::size_t length = std::min<std::size_t>(255, value.size() - offset);
            out.push_back(type);
            out.push_back(static_cast<std::uint8_t>(length));
            out.insert(out.end(), value.begin() + static_cast<std::ptrdiff_t>(offset),
                       value.begin() + static_cast<std::ptrdiff_t>(offset + length));
        }
    }
    return out;
}

}  // namespace tarnwick
