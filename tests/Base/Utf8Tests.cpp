/*
 * Checks UTF-8 validation with sequences at the edges of the encoding.
 */
#include <gtest/gtest.h>

#include "Base/Utf8.hpp"

namespace {

TEST(Utf8, AcceptsWellFormedTextOnly) {
    for (const std::string valid :
         {"", "abc", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf"}) {
        EXPECT_TRUE(base::isValidUtf8(valid)) << valid;
    }
    // Among these are truncated sequences, overlong forms, the surrogate U+D800, and U+110000, one
    // past the last code point.
    for (const std::string invalid : {"\xff", "\x80", "\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80",
                                      "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80", "a\xe2\x82"}) {
        EXPECT_FALSE(base::isValidUtf8(invalid)) << testing::PrintToString(invalid);
    }
}

}  // namespace
