// A datagram on the pointer's UDP channel, opened with a fixed session key as the receiver opens
// it. Forged bytes rarely pass the tag, so the input is also sealed as the phone would seal it
// (header fields and body from the input) and then opened, which carries it to the body decoders.

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "Orvantis/Pointer/PointerMotionPacket.hpp"
#include "Orvantis/Pointer/PointerRealtimeDatagram.hpp"

namespace {

constexpr std::uint64_t udpFuzzSessionID = 0x0102030405060708ull;
constexpr std::uint32_t udpFuzzNoncePrefix = 0x0A0B0C0D;

const orvanta::RealtimeKey& udpFuzzKey(orvanta::RealtimeDatagramKind kind) {
    static const std::array<std::uint8_t, 32> material{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                                       12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                                       23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    static const auto motion =
        *orvanta::deriveRealtimeKey(material, udpFuzzSessionID, orvanta::motionKeyInfo);
    static const auto probe =
        *orvanta::deriveRealtimeKey(material, udpFuzzSessionID, orvanta::cadenceProbeKeyInfo);
    return kind == orvanta::RealtimeDatagramKind::motion ? motion : probe;
}

void receiveUdpDatagram(std::span<const std::uint8_t> datagram) {
    const auto header = orvanta::parseRealtimeDatagramHeader(datagram);
    if (!header || header->sessionID != udpFuzzSessionID || header->packetNumber == 0) return;
    const auto opened = orvanta::openRealtimeDatagram(datagram, udpFuzzSessionID, header->kind,
                                                      udpFuzzNoncePrefix, udpFuzzKey(header->kind));
    if (!opened) return;
    if (header->kind == orvanta::RealtimeDatagramKind::cadenceProbe) {
        (void)orvanta::parseCadenceProbePayload(opened->plaintext);
    } else if (orvanta::motionPacketKind(opened->plaintext) == orvanta::motionPacketKindScroll) {
        (void)orvanta::decodeScrollPacket(opened->plaintext);
    } else {
        (void)orvanta::decodeMotionPacket(opened->plaintext);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    receiveUdpDatagram(input);
    // Sealed form: one byte picks the kind, eight give the packet number, the rest is the body.
    if (size < 9) return 0;
    orvanta::RealtimeDatagramHeader header;
    header.sessionID = udpFuzzSessionID;
    header.kind =
        (data[0] & 1) ? orvanta::RealtimeDatagramKind::cadenceProbe : orvanta::RealtimeDatagramKind::motion;
    std::memcpy(&header.packetNumber, data + 1, sizeof header.packetNumber);
    const auto sealed =
        orvanta::sealRealtimeDatagram(header, input.subspan(9), udpFuzzNoncePrefix, udpFuzzKey(header.kind));
    receiveUdpDatagram(sealed);
    return 0;
}
