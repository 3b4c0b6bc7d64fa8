/*
 * Turns a 52-byte pointer packet into a typed motion or scroll value, or into the first error met.
 * Both decoders run the same two stages: readPacket checks the fixed header and lifts the raw
 * fields in wire order, then checkFields applies limits that the decoder passes in for its kind. A
 * failure at either stage is handed back unchanged, so no partly filled packet reaches the caller.
 * The code keeps no state between packets, which leaves sequence and session checks to the caller.
 */
#include "Orvantis/Pointer/PointerMotionPacket.hpp"

#include <bit>
#include <cmath>

namespace orvanta {

namespace {

using PacketError = MotionPacketCodecError;
using PacketErrorKind = MotionPacketCodecError::Kind;

constexpr double coordinateLimit = 1e9;

template <class T>
std::optional<T> readBigEndian(std::span<const std::uint8_t> bytes, std::size_t& position) {
    // The first test keeps the unsigned subtraction from wrapping when the cursor is already past
    // the end. On failure the cursor stays where it was.
    if (position > bytes.size() || bytes.size() - position < sizeof(T)) return std::nullopt;
    T value = 0;
    // Earlier bytes end up in the higher places: 0x12 then 0x34 gives 0x1234 for a 16-bit read.
    for (std::size_t index = 0; index < sizeof(T); ++index)
        value = static_cast<T>((value << 8) | bytes[position + index]);
    position += sizeof(T);
    return value;
}

bool isUsableCoordinate(double value) {
    // NaN and infinities fail, and the bound is exclusive on both sides, so exactly 1e9 or -1e9 is
    // refused.
    return std::isfinite(value) && std::fabs(value) < coordinateLimit;
}

// The fields both kinds share, read in offset order after the fixed header.
struct RawPacket {
    std::uint16_t flags = 0;
    std::uint64_t sessionID = 0;
    std::uint32_t identifier = 0;
    std::uint32_t sequence = 0;
    std::uint64_t senderTime = 0;
    double x = 0;
    double y = 0;
    std::uint16_t buttons = 0;
    std::uint8_t phase = 0;
    std::uint8_t reserved = 0;
};

std::expected<RawPacket, PacketError> readPacket(std::span<const std::uint8_t> bytes,
                                                 std::uint8_t expectedKind) {
    // The length is tested before any byte is indexed, so the reads of bytes 4 and 5 below stay in
    // range. It also decides the error: a 40-byte input with a wrong magic reports invalidLength.
    if (bytes.size() != motionPacketSize) return std::unexpected(PacketError{PacketErrorKind::invalidLength});
    if (!isMotionPacket(bytes)) return std::unexpected(PacketError{PacketErrorKind::invalidMagic});
    if (bytes[4] != 1) return std::unexpected(PacketError{PacketErrorKind::unsupportedVersion, bytes[4]});
    if (bytes[5] != expectedKind) return std::unexpected(PacketError{PacketErrorKind::invalidKind, bytes[5]});
    // Reading starts after magic, version and kind. The widths 2, 8, 4, 4, 8, 8, 8 and 2 carry the
    // cursor from 6 to 50, leaving bytes 50 and 51 for phase and reserved. Reordering these calls
    // would shift the fields after them.
    std::size_t position = 6;
    const auto flags = readBigEndianUInt16(bytes, position);
    const auto sessionID = readBigEndianUInt64(bytes, position);
    const auto identifier = readBigEndianUInt32(bytes, position);
    const auto sequence = readBigEndianUInt32(bytes, position);
    const auto senderTime = readBigEndianUInt64(bytes, position);
    const auto x = readBigEndianUInt64(bytes, position);
    const auto y = readBigEndianUInt64(bytes, position);
    const auto buttons = readBigEndianUInt16(bytes, position);
    if (!flags || !sessionID || !identifier || !sequence || !senderTime || !x || !y || !buttons ||
        position + 2 > bytes.size()) {
        return std::unexpected(PacketError{PacketErrorKind::truncated});
    }
    // Coordinates travel as the bit pattern of a double, so they are reinterpreted rather than
    // converted: 0x3FF0000000000000 becomes 1.0.
    return RawPacket{*flags,
                     *sessionID,
                     *identifier,
                     *sequence,
                     *senderTime,
                     std::bit_cast<double>(*x),
                     std::bit_cast<double>(*y),
                     *buttons,
                     bytes[position],
                     bytes[position + 1]};
}

// Flags, reserved, buttons, phase and numbers, in that order.
std::expected<MotionPhase, PacketError> checkFields(const RawPacket& raw, std::uint16_t maximumFlags,
                                                    std::uint16_t maximumButtons) {
    if (raw.flags > maximumFlags)
        return std::unexpected(PacketError{PacketErrorKind::invalidFlags, raw.flags});
    if (raw.reserved != 0)
        return std::unexpected(PacketError{PacketErrorKind::invalidReserved, raw.reserved});
    if (raw.buttons > maximumButtons) return std::unexpected(PacketError{PacketErrorKind::invalidButtons});
    // The phase byte is mapped through a lookup instead of a cast, so an unknown number becomes
    // invalidPhase and never an out-of-range enum value.
    const auto phase = motionPhaseFromNumber(raw.phase);
    if (!phase) return std::unexpected(PacketError{PacketErrorKind::invalidPhase, raw.phase});
    if (!isUsableCoordinate(raw.x) || !isUsableCoordinate(raw.y))
        return std::unexpected(PacketError{PacketErrorKind::invalidNumber});
    return *phase;
}

}  // namespace

std::optional<std::uint16_t> readBigEndianUInt16(std::span<const std::uint8_t> bytes, std::size_t& position) {
    return readBigEndian<std::uint16_t>(bytes, position);
}
std::optional<std::uint32_t> readBigEndianUInt32(std::span<const std::uint8_t> bytes, std::size_t& position) {
    return readBigEndian<std::uint32_t>(bytes, position);
}
std::optional<std::uint64_t> readBigEndianUInt64(std::span<const std::uint8_t> bytes, std::size_t& position) {
    return readBigEndian<std::uint64_t>(bytes, position);
}

std::expected<MotionPacket, MotionPacketCodecError> decodeMotionPacket(std::span<const std::uint8_t> bytes) {
    auto raw = readPacket(bytes, motionPacketKindMotion);
    if (!raw) return std::unexpected(raw.error());
    // Motion allows no flags and button values from 0 to 7; a value of 8 gives invalidButtons.
    auto phase = checkFields(*raw, 0, 7);
    if (!phase) return std::unexpected(phase.error());
    return MotionPacket{raw->sessionID, raw->identifier, raw->sequence, raw->senderTime,
                        raw->x,         raw->y,          raw->buttons,  *phase};
}

std::expected<ScrollPacket, MotionPacketCodecError> decodeScrollPacket(std::span<const std::uint8_t> bytes) {
    auto raw = readPacket(bytes, motionPacketKindScroll);
    if (!raw) return std::unexpected(raw.error());
    // Scroll allows flags 0 or 1 and no buttons. Flag value 1 becomes isMomentum below.
    auto phase = checkFields(*raw, 1, 0);
    if (!phase) return std::unexpected(phase.error());
    return ScrollPacket{raw->sessionID, raw->identifier, raw->sequence,   raw->senderTime,
                        raw->x,         raw->y,          raw->flags == 1, *phase};
}

}  // namespace orvanta
