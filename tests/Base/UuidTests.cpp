/*
 * Checks parsing, formatting, random generation and ordering of 16-byte identifiers. Parsing
 * accepts the 36-character hyphenated form in either letter case, and formatting writes it back in
 * the case asked for.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <unordered_set>

#include "Base/Uuid.hpp"

namespace {

using base::Uuid;

TEST(Uuid, ParsesEitherCaseToTheSameValue) {
    const auto lower = Uuid::parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    const auto upper = Uuid::parse("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    const auto mixed = Uuid::parse("0f1E2d3C-4b5A-6978-8796-a5B4c3D2e1F0");
    ASSERT_TRUE(lower && upper && mixed);
    EXPECT_EQ(*lower, *upper);
    EXPECT_EQ(*lower, *mixed);
    EXPECT_EQ(upper->lowerText(), "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    EXPECT_EQ(lower->upperText(), "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    // Written over a text of any length, the text is the identifier alone.
    for (std::string text : {std::string(), std::string("short"), std::string(80, 'x')}) {
        // The target starts empty, shorter and longer than 36 characters, so leftovers of the 80
        // x's would show.
        lower->assignUpperText(text);
        EXPECT_EQ(text, "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    }
    EXPECT_EQ(lower->bytes()[0], 0x0f);
    EXPECT_EQ(lower->bytes()[15], 0xf0);
}

TEST(Uuid, RejectsEveryOtherForm) {
    // The misplaced hyphen keeps the length at 36, so a length check alone would let it through.
    const std::string_view cases[] = {
        "",
        "{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}",
        "urn:uuid:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
        "0f1e2d3c4b5a69788796a5b4c3d2e1f0",       // no hyphens
        "0f1e2d3c4-b5a-6978-8796-a5b4c3d2e1f0",   // hyphen misplaced, same length
        "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f",    // 35 characters
        "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f00",  // 37 characters
        "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1fg",   // not hexadecimal
        " f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",   // white space
        "+f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",   // sign
        "0f1e2d3c_4b5a_6978_8796_a5b4c3d2e1f0",
    };
    for (const auto text : cases) {
        SCOPED_TRACE(std::string(text));
        EXPECT_FALSE(Uuid::parse(text).has_value());
    }
}

TEST(Uuid, RandomIsVersionFourWithTheStandardVariant) {
    std::unordered_set<Uuid> seen;
    for (int i = 0; i < 64; ++i) {
        const Uuid uuid = Uuid::random();
        // The version sits in the high four bits of byte 6. In the text that is character 14,
        // after twelve digits and two hyphens.
        EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
        // The standard variant sets the top two bits of byte 8 to binary 10, hence 2.
        EXPECT_EQ(uuid.bytes()[8] >> 6, 2);
        EXPECT_EQ(uuid.lowerText()[14], '4');
        EXPECT_EQ(Uuid::parse(uuid.upperText()), uuid);
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(Uuid, OrdersByBytes) {
    // The values differ in bytes 14 and 15: 00 ff against 01 00. Byte 14 decides, although the
    // last byte of the smaller value is the larger one.
    const auto small = Uuid::parse("00000000-0000-0000-0000-0000000000ff");
    const auto large = Uuid::parse("00000000-0000-0000-0000-000000000100");
    ASSERT_TRUE(small && large);
    EXPECT_LT(*small, *large);
    EXPECT_EQ(Uuid{}.lowerText(), "00000000-0000-0000-0000-000000000000");
}

}  // namespace
