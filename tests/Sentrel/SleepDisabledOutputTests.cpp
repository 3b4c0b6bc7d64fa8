/*
 * Checks that parseSleepDisabled takes one clear reading from a power tool's output or gives
 * nothing, and that isValidUtf8 refuses malformed text. The row ending in \xff joins the two: one
 * bad byte voids an otherwise good line.
 */
#include <gtest/gtest.h>

#include "Sentrel/SleepDisabledOutput.hpp"

namespace sentrel {
namespace {

// A line counts only with exactly two words, so "SleepDisabled 1 (forced)" is passed over and a
// following "SleepDisabled 0" gives false. Two counting lines give nothing, even when they agree.
TEST(SleepDisabledOutput, ReadsTheOneSleepDisabledLine) {
    const struct {
        std::string text;
        std::optional<bool> expected;
    } cases[] = {
        {" SleepDisabled\t\t1\n", true},
        {"SleepDisabled 0", false},
        {"System-wide power settings:\r\n SleepDisabled\t\t1\r\n hibernatemode 3\r\n", true},
        {"a\vSleepDisabled 1\fb", true},
        {"x\xc2\x85SleepDisabled 0\xe2\x80\xa8y", false},
        // Words split at any Unicode white space, a no-break space included.
        {"SleepDisabled\xc2\xa0"
         "1",
         true},
        {"SleepDisabled 1\nSleepDisabled 1\n", std::nullopt},
        {"SleepDisabled 1 (forced)\n", std::nullopt},
        {"SleepDisabled 1 (forced)\nSleepDisabled 0\n", false},
        {"SleepDisabled 2\n", std::nullopt},
        {"SleepDisabled true\n", std::nullopt},
        {"sleepdisabled 1\n", std::nullopt},
        {"SleepDisabled\n1\n", std::nullopt},
        {"", std::nullopt},
        {"SleepDisabled 1\xff\n", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseSleepDisabled(c.text), c.expected) << c.text;
    }
}

TEST(SleepDisabledOutput, ValidatesUtf8Strictly) {
    EXPECT_TRUE(isValidUtf8("plain \xe2\x80\xa8 \xf0\x9f\x98\x80"));
    // None contains a zero byte, so nothing is lost by passing them as C strings.
    for (const char* bad : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x80", "\x80"}) {
        EXPECT_FALSE(isValidUtf8(bad)) << bad;
    }
}

}  // namespace
}  // namespace sentrel
