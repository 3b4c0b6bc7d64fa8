/*
 * Checks the encrypted datagram format for pointer motion and cadence probes from both ends:
 * sealing and opening a whole datagram, and each step underneath. A key is derived from shared
 * material, the session ID and an info label, and the nonce comes from a prefix and the packet
 * number. The helpers build bodies and headers byte by byte instead of calling the production
 * encoder, so a layout mistake cannot cancel itself out. The first test compares against a
 * separate peer script; the others need no outside process. Replay protection is tested alone,
 * because its guard works on packet numbers and never sees a datagram.
 */
#include <gtest/gtest.h>

#include <string>

#include "Base/Bytes.hpp"
#include "Orvantis/Pointer/PointerRealtimeDatagram.hpp"
#include "Support/NodePeer.hpp"

namespace orvanta {
namespace {

using DatagramErrorKind = PointerRealtimeDatagramError::Kind;

// Reads two digits per byte. The index + 1 bound ignores an odd last digit and lets an empty
// string give no bytes, while a pair that does not start as a number makes std::stoul throw and
// fails the test.
base::Bytes fromHex(const std::string& hex) {
    base::Bytes bytes;
    for (std::size_t index = 0; index + 1 < hex.size(); index += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(index, 2), nullptr, 16)));
    return bytes;
}

// Writes the high nibble first, so 0xaf becomes "af". The digits are lower case, and the
// comparisons with the peer's strings depend on that.
std::string toHex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (auto byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

constexpr std::uint64_t datagramSession = 0x0123456789abcdefULL;
constexpr std::uint32_t prefix = 0xdeadbeef;

// Bytes 0x00 to 0x1f, fixed so that every run derives the same keys. The length has to stay 32,
// since 31 and 33 bytes are refused further down.
base::Bytes keyMaterial() {
    base::Bytes bytes(32);
    for (std::size_t index = 0; index < bytes.size(); ++index)
        bytes[index] = static_cast<std::uint8_t>(index);
    return bytes;
}

// Dereferences the result unchecked, which holds only because the material is 32 bytes and the
// session is not zero. With both fixed, the info label alone decides which key comes out.
RealtimeKey datagramKey(std::string_view info) {
    return *deriveRealtimeKey(keyMaterial(), datagramSession, info);
}

// The packet number is repeated inside the body, big-endian in bytes 44 to 51: the shift runs from
// 56 down to 0, so packet 10 leaves 0x0a in byte 51 and zeros before it.
base::Bytes motionBody(std::uint64_t packetNumber) {
    base::Bytes body(52, 0);
    body[0] = 'R', body[1] = 'P', body[2] = 'T', body[3] = 'R';
    for (int index = 0; index < 8; ++index)
        body[44 + index] = static_cast<std::uint8_t>(packetNumber >> (56 - 8 * index));
    return body;
}

// Lays out 4 + 1 + 1 + 2 + 8 + 8 = 24 bytes, all big-endian. Nothing is validated, so tests can
// build headers the parser must refuse.
base::Bytes header(std::uint32_t magic, std::uint8_t version, std::uint8_t kind, std::uint16_t flags,
                   std::uint64_t sessionID, std::uint64_t packetNumber) {
    base::Bytes bytes;
    // The counter must be signed: it ends the loop by going from 0 to -8, and an unsigned one
    // would wrap and never stop.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(magic >> shift));
    bytes.push_back(version);
    bytes.push_back(kind);
    bytes.push_back(static_cast<std::uint8_t>(flags >> 8));
    bytes.push_back(static_cast<std::uint8_t>(flags));
    for (int shift = 56; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(sessionID >> shift));
    for (int shift = 56; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(packetNumber >> shift));
    return bytes;
}

TEST(PointerRealtimeDatagramTests, KeysAndSealsMatchAnIndependentPhone) {
    if (auto reason = testsupport::nodePeerUnavailableReason()) GTEST_SKIP() << *reason;
    // The session ID travels as a decimal string because it is larger than 2^53, past which a
    // JavaScript number can no longer hold every integer exactly.
    auto run = testsupport::runNodePeer("realtime-phone.mjs", {{"keyHex", toHex(keyMaterial())},
                                                               {"sessionID", std::to_string(datagramSession)},
                                                               {"noncePrefix", prefix},
                                                               {"vector", true},
                                                               {"packetNumber", 10}});
    const auto vector = run.first("vector");
    // Stops here when the peer sent no vector, since the lines below dereference it.
    ASSERT_TRUE(vector.has_value());
    const auto motionKey = datagramKey(motionKeyInfo);
    const auto probeKey = datagramKey(cadenceProbeKeyInfo);
    EXPECT_EQ(toHex(motionKey), (*vector)["motionKey"].get<std::string>());
    EXPECT_EQ(toHex(probeKey), (*vector)["probeKey"].get<std::string>());
    // Material and session are the same for both, so the labels alone must keep the keys apart.
    EXPECT_NE(motionKey, probeKey);

    const auto motion = fromHex((*vector)["motion"].get<std::string>());
    ASSERT_EQ(motion.size(), realtimeMotionDatagramSize);
    auto opened =
        openRealtimeDatagram(motion, datagramSession, RealtimeDatagramKind::motion, prefix, motionKey);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->packetNumber, 10u);
    EXPECT_EQ(opened->plaintext, motionBody(10));
    // Sealing has no random input: the same key, prefix, packet number and body give the same
    // bytes, which is why the result can be compared with the peer's datagram as a whole.
    EXPECT_EQ(sealRealtimeDatagram({datagramSession, 10, RealtimeDatagramKind::motion}, motionBody(10),
                                   prefix, motionKey),
              motion);

    const auto probe = fromHex((*vector)["probe"].get<std::string>());
    ASSERT_EQ(probe.size(), realtimeProbeDatagramSize);
    auto openedProbe =
        openRealtimeDatagram(probe, datagramSession, RealtimeDatagramKind::cadenceProbe, prefix, probeKey);
    ASSERT_TRUE(openedProbe.has_value());
    EXPECT_EQ(parseCadenceProbePayload(openedProbe->plaintext), (CadenceProbePayload{7, 1, 123456789}));
    // Each kind is sealed under its own key.
    EXPECT_EQ(
        openRealtimeDatagram(probe, datagramSession, RealtimeDatagramKind::cadenceProbe, prefix, motionKey)
            .error()
            .kind,
        DatagramErrorKind::authenticationFailed);
}

TEST(PointerRealtimeDatagramTests, EveryAlteredByteWrongKeyOrPrefixFailsToOpen) {
    const auto motionKey = datagramKey(motionKeyInfo);
    const auto sealed = sealRealtimeDatagram({datagramSession, 5, RealtimeDatagramKind::motion},
                                             motionBody(5), prefix, motionKey);
    // Flips the lowest bit of one byte at a time. The error kind depends on where the byte sits,
    // so only failure is required. Turning packet number 5 into 4, for example, still leaves a
    // valid header, and the refusal has to come from authentication.
    for (std::size_t index = 0; index < sealed.size(); ++index) {
        auto altered = sealed;
        altered[index] ^= 0x01;
        auto opened =
            openRealtimeDatagram(altered, datagramSession, RealtimeDatagramKind::motion, prefix, motionKey);
        EXPECT_FALSE(opened.has_value()) << "byte " << index;
    }
    EXPECT_EQ(openRealtimeDatagram(sealed, datagramSession, RealtimeDatagramKind::motion, prefix,
                                   datagramKey(cadenceProbeKeyInfo))
                  .error()
                  .kind,
              DatagramErrorKind::authenticationFailed);
    // The prefix is supplied by the caller and goes into the nonce, so being off by one looks the
    // same as using a wrong key.
    EXPECT_EQ(
        openRealtimeDatagram(sealed, datagramSession, RealtimeDatagramKind::motion, prefix + 1, motionKey)
            .error()
            .kind,
        DatagramErrorKind::authenticationFailed);
    // Short and long bodies open under the header alone but never verify as the sealed one.
    auto shorter = sealed;
    // Offset 30 lies behind the 24 header bytes, so the header still parses and the missing byte
    // is noticed only by authentication.
    shorter.erase(shorter.begin() + 30);
    EXPECT_EQ(openRealtimeDatagram(shorter, datagramSession, RealtimeDatagramKind::motion, prefix, motionKey)
                  .error()
                  .kind,
              DatagramErrorKind::authenticationFailed);
    auto longer = sealed;
    longer.push_back(0);
    EXPECT_EQ(openRealtimeDatagram(longer, datagramSession, RealtimeDatagramKind::motion, prefix, motionKey)
                  .error()
                  .kind,
              DatagramErrorKind::authenticationFailed);
    // A piece this short gets a length error instead of an authentication error.
    EXPECT_EQ(openRealtimeDatagram(base::Bytes(sealed.begin(), sealed.begin() + 39), datagramSession,
                                   RealtimeDatagramKind::motion, prefix, motionKey)
                  .error()
                  .kind,
              DatagramErrorKind::invalidLength);
    EXPECT_EQ(
        openRealtimeDatagram(sealed, datagramSession + 1, RealtimeDatagramKind::motion, prefix, motionKey)
            .error()
            .kind,
        DatagramErrorKind::invalidSession);
    // The key is the right one for this datagram, so only the requested kind is at fault. The
    // error carries 1, the kind byte found, not the 2 that was asked for.
    EXPECT_EQ(
        openRealtimeDatagram(sealed, datagramSession, RealtimeDatagramKind::cadenceProbe, prefix, motionKey)
            .error(),
        (PointerRealtimeDatagramError{DatagramErrorKind::invalidKind, 1}));
}

TEST(PointerRealtimeDatagramTests, HeaderChecksRunInOrder) {
    // The whole error is compared, including the offending value where there is one.
    struct Case {
        const char* name;
        base::Bytes bytes;
        PointerRealtimeDatagramError expected;
    };
    // Most rows spoil one field, going from length through magic, version, kind, flags and session
    // to packet number. The two "before" rows spoil two fields at once to fix which error wins:
    // version 2 with kind 3 reports the version, and a zero session with a zero packet number
    // reports the session.
    const Case cases[] = {
        {"23 bytes", base::Bytes(23, 0), {DatagramErrorKind::invalidLength}},
        {"magic", header(0x52505532, 1, 1, 0, 1, 1), {DatagramErrorKind::invalidMagic}},
        {"version", header(realtimeDatagramMagic, 2, 1, 0, 1, 1), {DatagramErrorKind::unsupportedVersion, 2}},
        {"version before kind",
         header(realtimeDatagramMagic, 2, 3, 0, 1, 1),
         {DatagramErrorKind::unsupportedVersion, 2}},
        {"kind", header(realtimeDatagramMagic, 1, 3, 0, 1, 1), {DatagramErrorKind::invalidKind, 3}},
        {"flags", header(realtimeDatagramMagic, 1, 1, 1, 1, 1), {DatagramErrorKind::invalidFlags, 1}},
        {"session", header(realtimeDatagramMagic, 1, 1, 0, 0, 1), {DatagramErrorKind::invalidSession}},
        {"packet number", header(realtimeDatagramMagic, 1, 1, 0, 1, 0), {DatagramErrorKind::invalidNonce}},
        {"session before packet number",
         header(realtimeDatagramMagic, 1, 1, 0, 0, 0),
         {DatagramErrorKind::invalidSession}},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(parseRealtimeDatagramHeader(testCase.bytes).error(), testCase.expected) << testCase.name;
    auto longer = header(realtimeDatagramMagic, 1, 2, 0, 9, 4);
    // Bytes after the first 24 are not the header parser's concern, so 76 bytes of filler must
    // change nothing.
    longer.resize(100, 0xff);
    EXPECT_EQ(parseRealtimeDatagramHeader(longer),
              (RealtimeDatagramHeader{9, 4, RealtimeDatagramKind::cadenceProbe}));
}

TEST(PointerRealtimeDatagramTests, NonceKeysAndProbePayloadRefuseTheirBadInputs) {
    EXPECT_EQ(makeRealtimeNonce(prefix, 0).error().kind, DatagramErrorKind::invalidNonce);
    // Four prefix bytes followed by eight packet number bytes, both big-endian, make the 12 byte
    // nonce.
    EXPECT_EQ(toHex(*makeRealtimeNonce(0x01020304, 0x05060708090a0b0cULL)), "0102030405060708090a0b0c");
    EXPECT_EQ(deriveRealtimeKey(base::Bytes(31, 1), datagramSession, motionKeyInfo).error().kind,
              DatagramErrorKind::invalidKey);
    EXPECT_EQ(deriveRealtimeKey(base::Bytes(33, 1), datagramSession, motionKeyInfo).error().kind,
              DatagramErrorKind::invalidKey);
    EXPECT_EQ(deriveRealtimeKey(keyMaterial(), 0, motionKeyInfo).error().kind, DatagramErrorKind::invalidKey);
    // The label is an input to the derivation, so one extra character, such as a counted
    // terminating null, would change the key.
    EXPECT_EQ(motionKeyInfo.size(), 26u);
    EXPECT_EQ(cadenceProbeKeyInfo.size(), 31u);

    // Packs 4 + 2 + 2 + 8 = 16 bytes, big-endian like the header.
    const auto probe = [](std::uint32_t id, std::uint16_t value, std::uint16_t reserved,
                          std::uint64_t stamp) {
        base::Bytes bytes;
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(id >> shift));
        bytes.push_back(static_cast<std::uint8_t>(value >> 8)),
            bytes.push_back(static_cast<std::uint8_t>(value));
        bytes.push_back(static_cast<std::uint8_t>(reserved >> 8)),
            bytes.push_back(static_cast<std::uint8_t>(reserved));
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<std::uint8_t>(stamp >> shift));
        return bytes;
    };
    EXPECT_TRUE(parseCadenceProbePayload(probe(1, 1, 0, 1)).has_value());
    // Each payload breaks one rule: zero id, zero value, non-zero reserved field, zero stamp.
    for (const auto& bad : {probe(0, 1, 0, 1), probe(1, 0, 0, 1), probe(1, 1, 1, 1), probe(1, 1, 0, 0)})
        EXPECT_EQ(parseCadenceProbePayload(bad).error().kind, DatagramErrorKind::invalidProbe);
    // These bytes would also break the reserved field rule, so the answer shows that length is
    // checked first.
    EXPECT_EQ(parseCadenceProbePayload(base::Bytes(15, 1)).error().kind, DatagramErrorKind::invalidLength);
    EXPECT_EQ(parseCadenceProbePayload(base::Bytes(17, 1)).error().kind, DatagramErrorKind::invalidLength);
}

TEST(PointerRealtimeDatagramTests, ReplayGuardOnlyMovesForward) {
    PointerRealtimeReplayGuard guard;
    // Zero is refused even by a fresh guard, in line with the nonce rule.
    EXPECT_FALSE(guard.admits(0));
    guard.record(10);
    EXPECT_FALSE(guard.admits(10));
    EXPECT_FALSE(guard.admits(9));
    EXPECT_TRUE(guard.admits(11));
    // Asking and recording are separate steps, and record itself must not go backwards: if 4
    // replaced 10, packets 5 to 10 could be admitted again.
    guard.record(4);
    EXPECT_EQ(guard.highestAcceptedPacketNumber, 10u);
    // Forgets the 10, so numbering can start over at 1.
    guard.reset();
    EXPECT_TRUE(guard.admits(1));
}

}  // namespace
}  // namespace orvanta
