#include <gtest/gtest.h>

#include "Base/Graphemes.hpp"

namespace base {
namespace {

TEST(Graphemes, CountsUserPerceivedCharactersNotBytesOrCodePoints) {
    struct Case {
        std::string text;
        std::optional<std::size_t> count;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"\xC3\xA9t\xC3\xA9", 3},                 // precomposed e-acute: two bytes each
        {"e\xCC\x81", 1},                         // e + combining acute
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 1},  // thumbs up + skin tone
        {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 1},  // a flag: two regional indicators
        {"\xFF", std::nullopt},                   // not UTF-8
        {std::string("a\xC3", 2), std::nullopt},  // truncated sequence
    };
    for (const auto& c : cases) EXPECT_EQ(graphemeCount(c.text), c.count) << c.text;
}

}  // namespace
}  // namespace base

namespace {

TEST(Graphemes, PrefixKeepsWholeCharacters) {
    // "e" + combining acute, a family emoji of several code points, then plain letters.
    const std::string text =
        "e\xcc\x81\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7xy";
    EXPECT_EQ(base::graphemePrefix(text, 1), "e\xcc\x81");
    EXPECT_EQ(base::graphemePrefix(text, 2), text.substr(0, text.size() - 2));
    EXPECT_EQ(base::graphemePrefix(text, 3), text.substr(0, text.size() - 1));
    EXPECT_EQ(base::graphemePrefix(text, 100), text);
    EXPECT_EQ(base::graphemePrefix(text, 0), "");
    EXPECT_EQ(base::graphemePrefix("", 3), "");
    EXPECT_EQ(base::graphemePrefix("a\xff", 1), std::nullopt);
}

}  // namespace
