// The 52-byte packet: its checks in their fixed order, serial numbers and hostile input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "Orvantis/Pointer/PointerMotionPacket.hpp"
#include "PointerTestSupport.hpp"

namespace {

using namespace orvanta;
using pointertest::encodePacket;
using pointertest::PacketFields;
using CodecErrorKind = MotionPacketCodecError::Kind;

// Takes the fields by value, so a test can turn its own set into a scroll packet without changing
// the original.
PacketFields scrollFields(PacketFields fields = {}) {
    fields.kind = 2;
    return fields;
}

// The values sit at edges or have four different bytes, so a swapped byte or a field read from a
// neighbour's offset shows up. Both coordinates are exact as doubles, which is why plain equality
// works here.
TEST(MotionPacketCodec, DecodesEveryFieldAtItsOffset) {
    PacketFields fields;
    fields.sessionID = std::numeric_limits<std::uint64_t>::max();
    fields.identifier = 0xA1B2C3D4;
    fields.sequence = 0x01020304;
    fields.senderTime = 0;
    fields.x = -12.5;
    fields.y = 999999999.0;
    fields.buttons = 7;
    fields.phase = 3;
    const auto packet = decodeMotionPacket(encodePacket(fields));
    ASSERT_TRUE(packet);
    EXPECT_EQ(*packet, (MotionPacket{std::numeric_limits<std::uint64_t>::max(), 0xA1B2C3D4, 0x01020304, 0,
                                     -12.5, 999999999.0, 7, MotionPhase::cancelled}));

    // Flag bit 0 marks momentum, and phase 2 already counts as terminal for a scroll stream.
    PacketFields momentum = scrollFields();
    momentum.flags = 1;
    momentum.phase = 2;
    const auto stream = decodeScrollPacket(encodePacket(momentum));
    ASSERT_TRUE(stream);
    EXPECT_TRUE(stream->isMomentum);
    EXPECT_TRUE(stream->isTerminal());
}

// The decoder to call is part of the case because the same bytes can be valid for one and refused
// by the other.
struct RefusalCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool scroll;
    MotionPacketCodecError expected;
};

// Patches the encoded bytes directly, to reach values such as the magic that the tests don't set
// through PacketFields.
std::vector<std::uint8_t> withByte(PacketFields fields, std::size_t offset, std::uint8_t value) {
    auto bytes = encodePacket(fields);
    bytes[offset] = value;
    return bytes;
}

// A packet with several faults must report the first one in the order of checks. The error also
// carries the offending value for version, kind, flags, reserved and phase.
TEST(MotionPacketCodec, RefusesInTheFixedOrderOfChecks) {
    auto shorter = encodePacket({});
    shorter.pop_back();
    auto longer = encodePacket({});
    longer.push_back(0);
    // Five fields are wrong at once, yet the expected error is unsupportedVersion with 2, which
    // proves the version is looked at before the other four.
    PacketFields everythingWrong;
    everythingWrong.version = 2;
    everythingWrong.kind = 9;
    everythingWrong.flags = 5;
    everythingWrong.reserved = 1;
    everythingWrong.buttons = 99;
    PacketFields reservedAndButtons;
    reservedAndButtons.reserved = 1;
    reservedAndButtons.buttons = 9;
    PacketFields motionFlags;
    motionFlags.flags = 1;
    PacketFields scrollFlags = scrollFields();
    scrollFlags.flags = 2;
    // 7 is accepted in the decoding test above, so 8 is the first refused value for motion. Scroll
    // packets are stricter and already refuse 1.
    PacketFields buttons8;
    buttons8.buttons = 8;
    PacketFields scrollButtons = scrollFields();
    scrollButtons.buttons = 1;
    PacketFields phase4;
    phase4.phase = 4;
    // The limit itself is out of range: 1e9 is refused while 999999999 decodes. The same holds for
    // exactly -1e9 below.
    PacketFields atLimit;
    atLimit.x = 1e9;
    PacketFields belowNegativeLimit;
    belowNegativeLimit.y = -1e9;
    // NaN compares false with every number, so a check that only asks whether the magnitude is too
    // large would let it through.
    PacketFields notANumber;
    notANumber.x = std::nan("");
    PacketFields infinite = scrollFields();
    infinite.y = std::numeric_limits<double>::infinity();

    const std::vector<RefusalCase> cases{
        {"51 bytes", shorter, false, {CodecErrorKind::invalidLength}},
        {"53 bytes", longer, false, {CodecErrorKind::invalidLength}},
        {"magic first byte", withByte({}, 0, 'X'), false, {CodecErrorKind::invalidMagic}},
        {"magic last byte", withByte({}, 3, 'r'), false, {CodecErrorKind::invalidMagic}},
        {"version before all", encodePacket(everythingWrong), false, {CodecErrorKind::unsupportedVersion, 2}},
        {"scroll to motion", encodePacket(scrollFields()), false, {CodecErrorKind::invalidKind, 2}},
        {"motion to scroll", encodePacket({}), true, {CodecErrorKind::invalidKind, 1}},
        {"motion flags", encodePacket(motionFlags), false, {CodecErrorKind::invalidFlags, 1}},
        {"scroll flags", encodePacket(scrollFlags), true, {CodecErrorKind::invalidFlags, 2}},
        {"reserved before buttons",
         encodePacket(reservedAndButtons),
         false,
         {CodecErrorKind::invalidReserved, 1}},
        {"motion buttons", encodePacket(buttons8), false, {CodecErrorKind::invalidButtons}},
        {"scroll buttons", encodePacket(scrollButtons), true, {CodecErrorKind::invalidButtons}},
        {"phase", encodePacket(phase4), false, {CodecErrorKind::invalidPhase, 4}},
        {"exactly 1e9", encodePacket(atLimit), false, {CodecErrorKind::invalidNumber}},
        {"exactly -1e9", encodePacket(belowNegativeLimit), false, {CodecErrorKind::invalidNumber}},
        {"NaN", encodePacket(notANumber), false, {CodecErrorKind::invalidNumber}},
        {"infinity", encodePacket(infinite), true, {CodecErrorKind::invalidNumber}},
    };
    for (const auto& refusal : cases) {
        SCOPED_TRACE(refusal.name);
        // Both decoders return different result types but share the error type, so the error is
        // taken inside the conditional.
        const auto error = refusal.scroll ? decodeScrollPacket(refusal.bytes).error()
                                          : decodeMotionPacket(refusal.bytes).error();
        EXPECT_EQ(error, refusal.expected);
    }
}

// Recognising needs four bytes and reading the kind needs six, as the kind sits at offset 5.
// Neither asks for the full 52 bytes, so a recognised packet can still fail to decode with
// invalidLength.
TEST(MotionPacketCodec, RecognisesPacketsByTheirMagicAlone) {
    const std::vector<std::uint8_t> three{'R', 'P', 'T'};
    const std::vector<std::uint8_t> four{'R', 'P', 'T', 'R'};
    const std::vector<std::uint8_t> five{'R', 'P', 'T', 'R', 1};
    const std::vector<std::uint8_t> six{'R', 'P', 'T', 'R', 1, 2};
    EXPECT_FALSE(isMotionPacket(three));
    EXPECT_TRUE(isMotionPacket(four));
    EXPECT_FALSE(motionPacketKind(five));
    EXPECT_EQ(motionPacketKind(six), 2);
    EXPECT_EQ(decodeMotionPacket(four).error(), MotionPacketCodecError{CodecErrorKind::invalidLength});
}

// A read moves the position only when it succeeds. After the first four bytes one is left, so the
// 16-bit read fails and the position stays at 4.
TEST(MotionPacketCodec, CursorReadersStopAtTheEnd) {
    const std::vector<std::uint8_t> bytes{0, 0, 0, 1, 2};
    std::size_t position = 0;
    EXPECT_EQ(readBigEndianUInt32(bytes, position), 1u);
    EXPECT_EQ(position, 4u);
    EXPECT_FALSE(readBigEndianUInt16(bytes, position));
    EXPECT_EQ(position, 4u);
    // The position may already lie past the five bytes. In unsigned arithmetic 5 - 9 wraps to a
    // huge remainder, so the reader must not rely on that subtraction alone.
    position = 9;
    EXPECT_FALSE(readBigEndianUInt64(bytes, position));
}

// Newer means a forward distance above zero and below half the range. From 0xFFFFFFFF to 0 the
// distance is 1, so 0 is newer; from 7 to 5 it is 0xFFFFFFFE, so 5 is not.
TEST(MotionPacketCodec, SerialOrderWrapsModulo32Bits) {
    EXPECT_TRUE(isNewerSerial(0, 0xFFFFFFFF));
    EXPECT_TRUE(isNewerSerial(7, 5));
    EXPECT_FALSE(isNewerSerial(5, 7));
    EXPECT_FALSE(isNewerSerial(5, 5));
    EXPECT_FALSE(isNewerSerial(0x80000005, 5));  // half the circle away reads as older
}

TEST(MotionPacketCodec, RandomBytesNeverCrashTheDecoders) {
    // The fixed seed makes a failing round repeatable with the same standard library.
    std::mt19937 random(19);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 60);
    int decoded = 0;
    for (int round = 0; round < 20000; ++round) {
        // Half the inputs keep a valid header so the later checks are reached too.
        std::vector<std::uint8_t> bytes(round % 2 == 0 ? 52 : static_cast<std::size_t>(length(random)));
        for (auto& value : bytes) value = static_cast<std::uint8_t>(byte(random));
        if (round % 2 == 0) {
            bytes[0] = 'R', bytes[1] = 'P', bytes[2] = 'T', bytes[3] = 'R', bytes[4] = 1;
            // Even rounds alternate the kind: round % 4 is 0 or 2, which gives 1 or 2, so both
            // decoders get well-formed headers.
            bytes[5] = static_cast<std::uint8_t>(1 + round % 4 / 2);
            bytes[6] = 0, bytes[48] = 0, bytes[51] = 0;
            // The masks leave some invalid mixes on purpose of coverage: a motion packet with flag
            // 1 or a scroll packet with buttons set is still refused.
            bytes[7] &= 1, bytes[49] &= 7, bytes[50] &= 3;
            // Fixing the two top bytes of each big-endian double keeps x between 2 and 2.125 and y
            // between -2.125 and -2, whatever the random bytes below them.
            bytes[32] = 0x40, bytes[33] = 0, bytes[40] = 0xC0, bytes[41] = 0;  // small coordinates
        }
        if (auto packet = decodeMotionPacket(bytes)) {
            ++decoded;
            EXPECT_LT(std::fabs(packet->cumulativeX), 1e9);
        }
        if (auto packet = decodeScrollPacket(bytes)) {
            ++decoded;
            EXPECT_LE(std::fabs(packet->cumulativeY), 1e9);
        }
        (void)motionPacketKind(bytes);
    }
    // Without this the bounds above could pass without having run once.
    EXPECT_GT(decoded, 0);
}

}  // namespace
