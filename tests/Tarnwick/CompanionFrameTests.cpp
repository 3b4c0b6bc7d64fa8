/*
 * Checks how the companion byte stream is cut into frames and how TLV8 items are read and written.
 * A frame is one type byte, a three-byte big-endian length and the body. The decoder keeps
 * unfinished bytes between append calls and returns the frames each call completes, with limits on
 * both body and buffer. TLV8 decoding works on a complete input, and the last test feeds its
 * result back through the encoder to show that the two agree.
 */
#include <gtest/gtest.h>

#include <random>

#include "Base/Bytes.hpp"
#include "Tarnwick/CompanionFrame.hpp"
#include "Tarnwick/TLV8.hpp"
#include "TestBytes.hpp"

namespace {

using base::Bytes;
using tarnwick::CompanionFrame;
using tarnwick::CompanionFrameDecoder;
using tarnwick::RemoteProtocolError;
using tarnwicktest::hex;

TEST(CompanionFrameDecoder, CutsFramesAcrossAndWithinChunks) {
    CompanionFrameDecoder decoder;
    EXPECT_EQ(decoder.append(hex("08000000")), (std::vector{CompanionFrame{8, {}}}));
    EXPECT_EQ(decoder.bufferedSize(), 0u);

    // The header is split after three bytes. The next chunk brings length 2 and one body byte; the
    // last one completes that frame and carries a whole empty frame of type 4.
    EXPECT_EQ(decoder.append(hex("050000")), std::vector<CompanionFrame>{});
    EXPECT_EQ(decoder.append(hex("02aa")), std::vector<CompanionFrame>{});
    EXPECT_EQ(decoder.append(hex("bb04000000")),
              (std::vector{CompanionFrame{5, hex("aabb")}, CompanionFrame{4, {}}}));
    EXPECT_EQ(decoder.bufferedSize(), 0u);
}

TEST(CompanionFrameDecoder, RefusesAnOversizedHeaderBeforeItsBody) {
    CompanionFrameDecoder refused;
    // The length 0x100001 is one more than the largest body, 0x100000 or 1,048,576 bytes. The
    // header alone is enough to refuse it, before any of the body is buffered.
    EXPECT_EQ(refused.append(hex("08100001")), std::unexpected(RemoteProtocolError::tooLarge));

    CompanionFrameDecoder largest;
    EXPECT_EQ(largest.append(hex("08100000")), std::vector<CompanionFrame>{});
    const auto frames = largest.append(Bytes(tarnwick::maximumCompanionBodySize, 0x11));
    ASSERT_TRUE(frames.has_value());
    ASSERT_EQ(frames->size(), 1u);
    EXPECT_EQ((*frames)[0].body.size(), tarnwick::maximumCompanionBodySize);
}

TEST(CompanionFrameDecoder, BoundsWhatItBuffers) {
    const auto limit = CompanionFrameDecoder::maximumBufferSize;
    CompanionFrameDecoder fresh;
    EXPECT_EQ(fresh.append(Bytes(limit + 1, 0)), std::unexpected(RemoteProtocolError::tooLarge));
    // A chunk that is too large is refused whole; no part of it stays in the buffer.
    EXPECT_EQ(fresh.bufferedSize(), 0u);

    // Exactly the limit is accepted: empty frames of type 0, cut one by one.
    CompanionFrameDecoder full;
    const auto frames = full.append(Bytes(limit, 0));
    ASSERT_TRUE(frames.has_value());
    // Four zero bytes are a complete frame with an empty body, hence one frame for every four
    // bytes.
    EXPECT_EQ(frames->size(), limit / 4);

    // A largest frame missing one byte, then read-ahead up to the limit and one byte past it.
    const auto partial = [] {
        // The frame has to stay incomplete, since a finished one would be cut out and leave the
        // buffer empty.
        CompanionFrameDecoder decoder;
        auto start = hex("08100000");
        start.insert(start.end(), tarnwick::maximumCompanionBodySize - 1, 0);
        EXPECT_TRUE(decoder.append(start).has_value());
        return decoder;
    };
    auto atLimit = partial();
    EXPECT_TRUE(atLimit.append(Bytes(limit - atLimit.bufferedSize(), 0)).has_value());
    auto pastLimit = partial();
    // The limit applies to the buffered and new bytes together, before any cutting. This chunk is
    // refused even though its first byte would complete the waiting frame.
    EXPECT_EQ(pastLimit.append(Bytes(limit - pastLimit.bufferedSize() + 1, 0)),
              std::unexpected(RemoteProtocolError::tooLarge));
}

TEST(CompanionFrame, HeaderIsTypeAndBigEndianLength) {
    const auto header = tarnwick::makeFrameHeader(8, 300);
    // 300 is 0x00012c, written high byte first after the type 08.
    EXPECT_EQ(Bytes(header.begin(), header.end()), hex("0800012c"));
    EXPECT_EQ((CompanionFrame{3, hex("aabb")}.wire()), hex("03000002aabb"));
}

TEST(TLV8, DecodesItemsAndJoinsRunsOfFullItems) {
    EXPECT_EQ(tarnwick::decodeTLV8({}), tarnwick::TLV8Items{});
    EXPECT_EQ(tarnwick::decodeTLV8(hex("060101")), (tarnwick::TLV8Items{{6, {1}}}));
    EXPECT_EQ(tarnwick::decodeTLV8(hex("0600")), (tarnwick::TLV8Items{{6, {}}}));

    // A full 255-byte item followed by the same type continues the value, so 255 and 45 bytes join
    // into 300. Indexes 254 and 255 lie on either side of the seam.
    Bytes run{3, 255};
    run.insert(run.end(), 255, 0xAA);
    run.insert(run.end(), {3, 45});
    run.insert(run.end(), 45, 0xBB);
    const auto joined = tarnwick::decodeTLV8(run);
    ASSERT_TRUE(joined.has_value());
    EXPECT_EQ(joined->at(3).size(), 300u);
    EXPECT_EQ(joined->at(3)[254], 0xAA);
    EXPECT_EQ(joined->at(3)[255], 0xBB);

    // A full item followed by another type is a complete 255-byte value.
    Bytes full{3, 255};
    full.insert(full.end(), 255, 0xAA);
    full.insert(full.end(), {6, 1, 1});
    EXPECT_EQ(tarnwick::decodeTLV8(full)->at(3).size(), 255u);
}

TEST(TLV8, RejectsBrokenItems) {
    // A type may repeat only directly after a full item. After a short item, or once another type
    // has come between, a repeat is an error and neither overwrites nor extends the first value.
    const std::vector<std::pair<const char*, Bytes>> malformed{
        {"length past the end", hex("0601")},
        {"lone type byte", hex("06")},
        {"type repeated after a short item", hex("0301aa0301bb")},
        {"type coming back after another", hex("0301aa0601010301bb")},
    };
    for (const auto& [name, bytes] : malformed) {
        EXPECT_EQ(tarnwick::decodeTLV8(bytes), std::unexpected(RemoteProtocolError::malformed)) << name;
    }
    // These zeros would also be malformed, as short items of a repeated type, so tooLarge shows
    // that the size is checked first.
    EXPECT_EQ(tarnwick::decodeTLV8(Bytes(tarnwick::maximumTLV8Size + 1, 0)),
              std::unexpected(RemoteProtocolError::tooLarge));
}

TEST(TLV8, EncodesLongValuesAsRunsInTheGivenOrder) {
    Bytes expected{3, 255};
    expected.insert(expected.end(), 255, 0xAA);
    expected.insert(expected.end(), {3, 45});
    expected.insert(expected.end(), 45, 0xAA);
    EXPECT_EQ(tarnwick::encodeTLV8({{3, Bytes(300, 0xAA)}}), expected);

    Bytes exact{3, 255};
    exact.insert(exact.end(), 255, 0xAA);
    // A value of exactly 255 bytes ends with its full item; no empty item follows to close the
    // run.
    EXPECT_EQ(tarnwick::encodeTLV8({{3, Bytes(255, 0xAA)}}), exact);

    EXPECT_EQ(tarnwick::encodeTLV8({{6, {}}}), hex("0600"));
    // Type 6 stays ahead of type 2, so the encoder does not sort.
    EXPECT_EQ(tarnwick::encodeTLV8({{6, {2}}, {2, {9}}}), hex("060102020109"));
}

TEST(TLV8, FuzzedInputNeverCrashes) {
    // The fixed seed gives the same inputs on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        Bytes input(random() % 600);
        // About one byte in eight is forced to 255, so full-length items and runs turn up far more
        // often than by chance.
        for (auto& byte : input) byte = static_cast<std::uint8_t>(random() % 8 == 0 ? 255 : random());
        const auto decoded = tarnwick::decodeTLV8(input);
        if (!decoded) continue;
        tarnwick::TLV8List list(decoded->begin(), decoded->end());
        // The items are compared, not the bytes, because the decoded items may come out in another
        // order than the input had.
        EXPECT_EQ(tarnwick::decodeTLV8(tarnwick::encodeTLV8(list)), *decoded);
    }
}

}  // namespace
