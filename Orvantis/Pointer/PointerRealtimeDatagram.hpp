#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "Base/Bytes.hpp"
#include "Platform/Environment.hpp"
#include "Platform/UserDefaults.hpp"

namespace orvanta {

// The phone's encrypted UDP datagrams: a 24-byte big-endian header ("RPU1", version, kind, flags,
// session, packet number) that is also the authenticated data, then a ChaCha20-Poly1305 body and
// its 16-byte tag. Every function here is pure.

inline constexpr std::size_t realtimeHeaderSize = 24;
inline constexpr std::size_t realtimeTagSize = 16;
inline constexpr std::size_t realtimeMotionBodySize = 52;
inline constexpr std::size_t realtimeProbeBodySize = 16;
inline constexpr std::size_t realtimeMotionDatagramSize = 92;
inline constexpr std::size_t realtimeProbeDatagramSize = 56;
inline constexpr std::uint32_t realtimeDatagramMagic = 0x52505531;  // "RPU1"

// Shared with the phone: the two keys of a session differ only by these labels.
inline constexpr std::string_view motionKeyInfo = "quillon.pointer.udp.motion";
inline constexpr std::string_view cadenceProbeKeyInfo = "quillon.pointer.udp.cadence.key";

enum class RealtimeDatagramKind : std::uint8_t { motion = 1, cadenceProbe = 2 };

struct RealtimeDatagramHeader {
    std::uint64_t sessionID = 0;
    std::uint64_t packetNumber = 0;
    RealtimeDatagramKind kind = RealtimeDatagramKind::motion;
    bool operator==(const RealtimeDatagramHeader&) const = default;
};

struct OpenedRealtimeDatagram {
    std::uint64_t sessionID = 0;
    std::uint64_t packetNumber = 0;
    RealtimeDatagramKind kind = RealtimeDatagramKind::motion;
    base::Bytes plaintext;
};

struct CadenceProbePayload {
    std::uint32_t probeID = 0;
    std::uint16_t probeValue = 0;
    std::uint64_t probeStamp = 0;
    bool operator==(const CadenceProbePayload&) const = default;
};

struct PointerRealtimeDatagramError {
    enum class Kind {
        unsupportedVersion,
        invalidKind,
        invalidFlags,
        invalidKey,
        invalidLength,
        invalidMagic,
        invalidSession,
        invalidNonce,
        invalidProbe,
        authenticationFailed,
        packetNumberExhausted,
    };
    Kind kind;
    // The offending byte or flags for the three cases that carry one; 0 otherwise.
    std::uint16_t value = 0;
    bool operator==(const PointerRealtimeDatagramError&) const = default;
};

template <typename T>
using RealtimeResult = std::expected<T, PointerRealtimeDatagramError>;

using RealtimeKey = std::array<std::uint8_t, 32>;
using RealtimeNonce = std::array<std::uint8_t, 12>;

RealtimeResult<RealtimeDatagramHeader> parseRealtimeDatagramHeader(std::span<const std::uint8_t> datagram);
RealtimeResult<RealtimeNonce> makeRealtimeNonce(std::uint32_t noncePrefix, std::uint64_t packetNumber);
// HKDF-SHA256 of the 32-byte key material, salted with the session as 8 big-endian bytes.
RealtimeResult<RealtimeKey> deriveRealtimeKey(std::span<const std::uint8_t> keyMaterial,
                                              std::uint64_t sessionID, std::string_view info);
RealtimeResult<OpenedRealtimeDatagram> openRealtimeDatagram(std::span<const std::uint8_t> datagram,
                                                            std::uint64_t expectedSessionID,
                                                            RealtimeDatagramKind expectedKind,
                                                            std::uint32_t noncePrefix,
                                                            const RealtimeKey& key);
RealtimeResult<CadenceProbePayload> parseCadenceProbePayload(std::span<const std::uint8_t> plaintext);

// Seals a body the way the phone does; the inverse of `openRealtimeDatagram`, for tools and tests.
base::Bytes sealRealtimeDatagram(const RealtimeDatagramHeader& header, std::span<const std::uint8_t> body,
                                 std::uint32_t noncePrefix, const RealtimeKey& key);

// Packet numbers only move forward; a number is spent only once its datagram was accepted.
struct PointerRealtimeReplayGuard {
    std::uint64_t highestAcceptedPacketNumber = 0;

    bool admits(std::uint64_t packetNumber) const { return packetNumber > highestAcceptedPacketNumber; }
    void record(std::uint64_t packetNumber) {
        if (packetNumber != 0 && packetNumber > highestAcceptedPacketNumber)
            highestAcceptedPacketNumber = packetNumber;
    }
    void reset() { highestAcceptedPacketNumber = 0; }
};

inline constexpr std::string_view pointerUDPInteractiveVoiceEnvironmentVariable =
    "POINTER_UDP_INTERACTIVE_VOICE";
inline constexpr std::string_view pointerUDPInteractiveVoiceDefaultsKey =
    "pointer.udpRealtime.interactiveVoiceServiceClass";

// Whether the UDP listener marks its traffic as interactive (expedited forwarding); same rule as
// the channel's own switch.
bool isPointerUDPInteractiveVoiceEnabled(const platform::Environment& environment,
                                         const platform::UserDefaults& defaults);

}  // namespace orvanta
