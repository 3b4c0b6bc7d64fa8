/*
 * Checks that hex and text conversions keep byte values intact, and that hex decoding takes either
 * letter case but refuses odd lengths, prefixes and spaces.
 */
#include <gtest/gtest.h>

#include "Base/Bytes.hpp"

namespace {

TEST(Bytes, HexRoundTripAndRejects) {
    const base::Bytes bytes = {0x00, 0x7f, 0x80, 0xff, 0x0a};
    EXPECT_EQ(base::hexEncode(bytes), "007f80ff0a");
    EXPECT_EQ(base::hexDecode("007F80fF0A"), bytes);
    EXPECT_EQ(base::hexDecode(""), base::Bytes{});
    for (const auto bad : {"0", "0g", "0x00", " 00", "00 "}) {
        EXPECT_FALSE(base::hexDecode(bad).has_value()) << bad;
    }
}

TEST(Bytes, TextKeepsEveryByte) {
    // Without the length, the string would end at the zero byte.
    const std::string text("a\0\xc3\xa9", 4);
    EXPECT_EQ(base::toBytes(text), (base::Bytes{'a', 0, 0xc3, 0xa9}));
    EXPECT_EQ(base::toString(base::toBytes(text)), text);
}

}  // namespace
