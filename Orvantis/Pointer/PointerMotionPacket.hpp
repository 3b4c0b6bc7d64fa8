#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "Orvantis/Pointer/PointerEnumerations.hpp"

namespace orvanta {

// The phone's 52-byte binary packet: the cumulative travel of a gesture (kind 1) or of a scroll
// stream (kind 2), big-endian throughout.
inline constexpr std::size_t motionPacketSize = 52;
inline constexpr std::uint8_t motionPacketKindMotion = 1;
inline constexpr std::uint8_t motionPacketKindScroll = 2;

// Binary motion packets start with the magic "RPTR"; anything else on the socket is an envelope.
// Looking at four bytes keeps the high-rate motion path clear of JSON work.
inline bool isMotionPacket(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 4 && bytes[0] == 'R' && bytes[1] == 'P' && bytes[2] == 'T' && bytes[3] == 'R';
}

// The kind byte of anything that starts with the magic and is long enough to hold it.
inline std::optional<std::uint8_t> motionPacketKind(std::span<const std::uint8_t> bytes) {
    if (bytes.size() <= 5 || !isMotionPacket(bytes)) return std::nullopt;
    return bytes[5];
}

struct MotionPacket {
    std::uint64_t sessionID = 0;
    std::uint32_t gestureID = 0;
    std::uint32_t sequence = 0;
    std::uint64_t senderTimeMicros = 0;
    double cumulativeX = 0;
    double cumulativeY = 0;
    std::uint16_t buttons = 0;
    MotionPhase phase = MotionPhase::began;

    bool operator==(const MotionPacket&) const = default;
};

struct ScrollPacket {
    std::uint64_t sessionID = 0;
    std::uint32_t streamID = 0;
    std::uint32_t sequence = 0;
    std::uint64_t senderTimeMicros = 0;
    double cumulativeX = 0;
    double cumulativeY = 0;
    bool isMomentum = false;
    MotionPhase phase = MotionPhase::began;

    bool isTerminal() const { return phase == MotionPhase::ended || phase == MotionPhase::cancelled; }
    bool operator==(const ScrollPacket&) const = default;
};

// Why a packet was refused; the first failing check of the fixed order decides.
struct MotionPacketCodecError {
    enum class Kind {
        unsupportedVersion,
        invalidKind,
        invalidFlags,
        invalidReserved,
        invalidPhase,
        invalidLength,
        invalidMagic,
        invalidNumber,
        invalidButtons,
        truncated
    };
    Kind kind;
    // The offending byte or word for the version, kind, flags, reserved and phase cases; 0 else.
    std::uint16_t value = 0;

    bool operator==(const MotionPacketCodecError&) const = default;
};

std::expected<MotionPacket, MotionPacketCodecError> decodeMotionPacket(std::span<const std::uint8_t> bytes);
std::expected<ScrollPacket, MotionPacketCodecError> decodeScrollPacket(std::span<const std::uint8_t> bytes);

// Cursor readers: read at `position` and advance it; none when fewer bytes remain than the width.
std::optional<std::uint16_t> readBigEndianUInt16(std::span<const std::uint8_t> bytes, std::size_t& position);
std::optional<std::uint32_t> readBigEndianUInt32(std::span<const std::uint8_t> bytes, std::size_t& position);
std::optional<std::uint64_t> readBigEndianUInt64(std::span<const std::uint8_t> bytes, std::size_t& position);

// Whether `b` is newer than `a` as 32-bit serial numbers that may wrap.
constexpr bool isNewerSerial(std::uint32_t b, std::uint32_t a) {
    return static_cast<std::int32_t>(b - a) > 0;
}

}  // namespace orvanta
