/*
 * Checks the rules that decide whether a configured support link can be used, and what it turns
 * into. Web links are accepted or refused but not altered, while e-mail addresses and store
 * identifiers are trimmed before they are judged. The trimming itself is tested on single code
 * points and on whole strings. The last test compares actions and the URLs they yield, where an
 * e-mail action depends on its address being valid.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "Fennory/SupportAction.hpp"
#include "Fennory/SupportLinks.hpp"
#include "Fennory/SupportText.hpp"

namespace {

using fennory::SupportLinks;

TEST(SupportLinkRules, WebLinksNeedAnHttpSchemeAndAHostAndComeBackUntouched) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"https://velmark.org/orvanta", true},
        {"HTTPS://Velmark.ORG/Path?Query=A&b=C#Frag", true},
        {"http://127.0.0.1:8080/", true},
        {"https://user@host.example/", true},
        {"https://[::1]/x", true},
        {"ftp://velmark.org/file", false},
        {"mailto:support@velmark.org", false},
        {"velmark.org/orvanta", false},
        {"//velmark.org", false},
        {"https://", false},
        {"https:///path", false},
        {"https://:443/", false},
        {"https:velmark.org", false},
        {"https://velmark.org/a b", false},
        {"https://velmark.org/\n", false},
        {"javascript:alert(1)", false},
        {"", false},
        {std::nullopt, false},
    };
    for (const auto& [url, accepted] : cases) {
        const auto result = SupportLinks::validatedWebURL(url);
        EXPECT_EQ(result.has_value(), accepted) << url.value_or("(none)");
        // The result is tested again because a failed expectation does not stop the test, and an
        // empty result must not be dereferenced.
        if (accepted && result) {
            EXPECT_EQ(*result, *url) << "case, path, query and fragment stay as they came";
        }
    }
}

TEST(SupportLinkRules, AnAddressHasOneAtWithTextOnBothSidesAndNothingInvisible) {
    // White space at the ends is trimmed, including U+00A0 and U+3000, but inside the address it
    // leads to refusal, as do control characters, the soft hyphen and the zero-width joiner. The
    // domain needs no dot and letters need not be ASCII. A question mark is accepted here, so
    // whoever builds a mailto link has to escape it.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"support@velmark.org", "support@velmark.org"},
        {"  support@velmark.org \n", "support@velmark.org"},
        {"\u00a0support@velmark.org\u3000", "support@velmark.org"},
        {"root@localhost", "root@localhost"},
        {"δοκιμή@παράδειγμα.δοκιμή", "δοκιμή@παράδειγμα.δοκιμή"},
        {"x@y.z?cc=someone", "x@y.z?cc=someone"},
        {"sup port@velmark.org", std::nullopt},
        {"support@velmark.org\tx", std::nullopt},
        {"sup\u200dport@velmark.org", std::nullopt},
        {"sup\u00adport@velmark.org", std::nullopt},
        {"sup\u0007port@velmark.org", std::nullopt},
        {"a@b@c", std::nullopt},
        {"@velmark.org", std::nullopt},
        {"support@", std::nullopt},
        {"support", std::nullopt},
        {"   ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, address] : cases) EXPECT_EQ(SupportLinks::validatedEmail(text), address) << text;

    SupportLinks links;
    // An address that was never set gives no result, just like an invalid one.
    EXPECT_FALSE(links.emailAddress());
    links.email = " help@velmark.org ";
    EXPECT_EQ(links.emailAddress(), "help@velmark.org");
}

TEST(SupportLinkRules, TheReviewLinkTakesDigitsWithAnOptionalIdPrefix) {
    const std::string link = "https://apps.apple.com/app/id123456?action=write-review";
    // The prefix is matched in either case and written back in lower case, so "iD123456" gives the
    // same link as "123456". A prefix without digits is refused, and so are Arabic-Indic and
    // full-width digits, which a Unicode-aware digit test would accept.
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"123456", link},          {"id123456", link},           {"ID123456", link},
        {"iD123456", link},        {"  123456 \n", link},        {" id123456", link},
        {"id", std::nullopt},      {"", std::nullopt},           {"12a456", std::nullopt},
        {"-123456", std::nullopt}, {"123 456", std::nullopt},    {"١٢٣", std::nullopt},
        {"１２３", std::nullopt},  {std::nullopt, std::nullopt},
    };
    for (const auto& [identifier, expected] : cases) {
        SupportLinks links;
        links.appStoreID = identifier;
        EXPECT_EQ(links.appStoreReviewURL(), expected) << identifier.value_or("(none)");
    }
}

TEST(SupportLinkRules, TrimmingRemovesEveryWhiteSpaceAndLineBreakAtTheEndsOnly) {
    // U+0009–U+000D, U+0085, the line and paragraph separators and every space separator.
    const char32_t trimmedScalars[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                       0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                       0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    // The hex output in the message names the code point that failed.
    for (const char32_t scalar : trimmedScalars)
        EXPECT_TRUE(fennory::isTrimmedSpace(scalar)) << std::hex << static_cast<std::uint32_t>(scalar);
    // Invisible, but not white space: kept.
    for (const char32_t scalar : {0x200B, 0x200D, 0xFEFF, 0x00AD, 0x1F})
        EXPECT_FALSE(fennory::isTrimmedSpace(scalar)) << std::hex << static_cast<std::uint32_t>(scalar);

    // Trimming stops at the first kept character from either end, so the no-break space between a
    // and b stays. Several of the removed characters take two or three bytes, so the ends cannot
    // be trimmed byte by byte.
    EXPECT_EQ(fennory::trimmed("\t\u2028 a \u00a0 b\u3000\u0085\r\n"), "a \u00a0 b");
    // Zero-width spaces are not white space here and stay at both ends.
    EXPECT_EQ(fennory::trimmed("\u200bword\u200b"), "\u200bword\u200b");
    EXPECT_EQ(fennory::trimmed(" \n\u2029 "), "");
    EXPECT_EQ(fennory::trimmed("é"), "é");
    // Text that is not UTF-8 loses its ASCII white space only.
    EXPECT_EQ(fennory::trimmed(" \xff\xfe "), "\xff\xfe");
}

TEST(SupportLinkRules, AnActionIsEqualOnlyToTheSameCaseWithTheSamePayload) {
    using fennory::SupportAction;
    using fennory::SupportMailDraft;
    const auto mail = SupportAction::email(SupportMailDraft("a@b.c", "Subject", "one"));
    // White space around the recipient makes no difference to equality, whereas a different body
    // does.
    EXPECT_EQ(mail, SupportAction::email(SupportMailDraft(" a@b.c ", "Subject", "one")));
    EXPECT_NE(mail, SupportAction::email(SupportMailDraft("a@b.c", "Subject", "two")));
    // The two differ in kind, so they would be unequal even if their URLs matched.
    EXPECT_NE(SupportAction::openURL("mailto:a@b.c"), mail);
    EXPECT_EQ(SupportAction::openURL("no scheme").url(), "no scheme") << "an opened URL is not checked";
    EXPECT_EQ(mail.url(), "mailto:a@b.c?subject=Subject&body=one");
    // Without a valid address the action still exists, but it has no URL to open.
    EXPECT_FALSE(SupportAction::email(SupportMailDraft("nobody", "", "")).url());
}

}  // namespace
