#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "Base/Bytes.hpp"
#include "Tarnwick/RemoteProtocolError.hpp"

namespace tarnwick {

// The unit of the companion link: a type byte, a 24-bit big-endian body length and the body.
struct CompanionFrame {
    std::uint8_t type = 0;
    base::Bytes body;

    // Header and body, ready to send.
    base::Bytes wire() const;

    bool operator==(const CompanionFrame&) const = default;
};

namespace companion_frame_type {
inline constexpr std::uint8_t noOp = 1;
inline constexpr std::uint8_t pairSetupStart = 3;
inline constexpr std::uint8_t pairSetupNext = 4;
inline constexpr std::uint8_t pairVerifyStart = 5;
inline constexpr std::uint8_t pairVerifyNext = 6;
inline constexpr std::uint8_t encrypted = 8;
}  // namespace companion_frame_type

inline constexpr std::size_t maximumCompanionBodySize = 0x100000;

// The header is also the additional authenticated data of an encrypted frame. The length is
// taken as given; callers pass at most maximumCompanionBodySize.
std::array<std::uint8_t, 4> makeFrameHeader(std::uint8_t type, std::size_t bodyLength);

// Cuts one connection's byte stream into frames. After it has failed it must not be fed again:
// the connection's companion traffic ends there.
class CompanionFrameDecoder {
public:
    // One largest frame plus 64 KiB of read-ahead.
    static constexpr std::size_t maximumBufferSize = 0x110000;

    // Every frame completed by the chunk, in arrival order.
    RemoteResult<std::vector<CompanionFrame>> append(std::span<const std::uint8_t> chunk);

    std::size_t bufferedSize() const { return buffer_.size(); }

private:
    base::Bytes buffer_;
};

}  // namespace tarnwick
