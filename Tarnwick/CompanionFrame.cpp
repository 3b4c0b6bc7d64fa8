/*
 * Turns frames into bytes and a received byte stream back into frames. The decoder keeps
 * unfinished bytes in its buffer between calls, so chunks may split or join frames at any point
 * but must be appended in the order received.
 */
#include "Tarnwick/CompanionFrame.hpp"

namespace tarnwick {

// A body of 0x012345 bytes gives the type followed by 01 23 45.
std::array<std::uint8_t, 4> makeFrameHeader(std::uint8_t type, std::size_t bodyLength) {
    return {type, static_cast<std::uint8_t>(bodyLength >> 16), static_cast<std::uint8_t>(bodyLength >> 8),
            static_cast<std::uint8_t>(bodyLength)};
}

base::Bytes CompanionFrame::wire() const {
    const auto header = makeFrameHeader(type, body.size());
    base::Bytes out(header.begin(), header.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

RemoteResult<std::vector<CompanionFrame>> CompanionFrameDecoder::append(std::span<const std::uint8_t> chunk) {
    if (buffer_.size() + chunk.size() > maximumBufferSize) return failure(RemoteProtocolError::tooLarge);
    buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
    std::vector<CompanionFrame> frames;
    std::size_t consumed = 0;
    while (buffer_.size() - consumed >= 4) {
        const std::size_t length = (std::size_t{buffer_[consumed + 1]} << 16) |
                                   (std::size_t{buffer_[consumed + 2]} << 8) | buffer_[consumed + 3];
        // Refused before the body arrives, so a peer cannot make us wait for 16 MiB.
        if (length > maximumCompanionBodySize) return failure(RemoteProtocolError::tooLarge);
        // The body is still incomplete; its header stays in the buffer and is read again with the
        // next chunk.
        if (buffer_.size() - consumed < 4 + length) break;
        const auto bodyStart = buffer_.begin() + static_cast<std::ptrdiff_t>(consumed + 4);
        frames.push_back(CompanionFrame{
            buffer_[consumed], base::Bytes(bodyStart, bodyStart + static_cast<std::ptrdiff_t>(length))});
        consumed += 4 + length;
    }
    // Erasing once after the loop moves the remaining bytes a single time, however many frames the
    // chunk completed.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(consumed));
    return frames;
}

}  // namespace tarnwick
