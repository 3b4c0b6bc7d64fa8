/*
 * Checks the Base64 encoder, the appending form and both decoders against known texts, each byte
 * value and malformed input. The two decoders are held to the same strictness: one returns its
 * bytes or nothing, the other fills a span that must have exactly the decoded length.
 */
#include <gtest/gtest.h>

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "Base/Base64.hpp"

namespace {

using base::appendBase64;
using base::base64Decode;
using base::base64DecodeExactly;
using base::base64Encode;
using base::Bytes;

TEST(Base64, EncodesAndDecodesKnownTexts) {
    // Lengths 0 to 6 pass twice through each remainder by three, so no padding, "=" and "==" all
    // occur.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        SCOPED_TRACE(std::string(plain));
        EXPECT_EQ(base64Encode(plain), encoded);
        const auto decoded = base64Decode(encoded);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, base::toBytes(plain));

        // Appended after what is already there, into a text or into bytes.
        std::string text = "head|";
        appendBase64(text, base::asBytes(plain));
        EXPECT_EQ(text, "head|" + std::string(encoded));
        Bytes bytes = base::toBytes("head|");
        appendBase64(bytes, base::asBytes(plain));
        EXPECT_EQ(bytes, base::toBytes(text));

        // Decoded in place only into exactly the decoded length.
        std::array<std::uint8_t, 8> out{};
        EXPECT_TRUE(base64DecodeExactly(encoded, std::span(out).first(plain.size())));
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(plain.size())),
                  base::toBytes(plain));
        // The array of 8 leaves room for this extra byte even after the longest text, 6 bytes.
        EXPECT_FALSE(base64DecodeExactly(encoded, std::span(out).first(plain.size() + 1)));
        // For the empty text, size() - 1 would wrap round to a huge count and reach outside the
        // array.
        if (!plain.empty())
            EXPECT_FALSE(base64DecodeExactly(encoded, std::span(out).first(plain.size() - 1)));
    }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryPaddingLength) {
    Bytes all(256);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
    // 253 leaves one byte over a multiple of three ("=="), 254 two ("="), 255 none; only 256 takes
    // in the values up to 0xff.
    for (std::size_t length : {253u, 254u, 255u, 256u}) {
        const Bytes bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(length));
        const auto text = base64Encode(bytes);
        EXPECT_EQ(text.find_first_of("\r\n-_"), std::string::npos);
        EXPECT_EQ(base64Decode(text), bytes);
    }
}

TEST(Base64, RejectsAnythingButStrictStandardText) {
    // The case with a zero byte states its length, because a view made from the bare literal would
    // end at the zero and test just "Zm9".
    const std::string_view cases[] = {
        "Zg",            // padding missing
        "Zg=",           // length not a multiple of four
        "Zm9",           //
        "Zm9v\n",        // line break
        "Zm9v\r\nZm9v",  //
        " Zm9v",         // white space
        "Zm9v ",         //
        "Zm 9v",         //
        "Zm9v\tZg==",    //
        "Zg=A",          // "=" before the end
        "Zm9vZg==Zm9v",  //
        "Z===",          // three padding characters
        "====",          //
        "=Zm9",          //
        "-_-_",          // URL-safe alphabet
        "Zm9*",          // outside the alphabet
        std::string_view("Zm9\0", 4),
        "Zm9\xc3",  // non-ASCII byte
    };
    for (const auto text : cases) {
        SCOPED_TRACE(std::string(text));
        EXPECT_FALSE(base64Decode(text).has_value());
        // The longest case has 12 characters, at most 9 bytes decoded, so sizes 0 to 9 leave no
        // length at which a bad text could be accepted.
        std::array<std::uint8_t, 9> out{};
        for (std::size_t size = 0; size <= out.size(); ++size)
            EXPECT_FALSE(base64DecodeExactly(text, std::span(out).first(size))) << size;
    }
}

}  // namespace
