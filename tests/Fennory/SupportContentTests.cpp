/*
 * Checks how an app's support content is put together: its identity, localized texts, mail draft
 * and visible rows. A shared fixture supplies the identity, address and English texts, and tests
 * then change single links or the identity to see what disappears. Mail is followed from
 * diagnostics to a line-by-line body, and drafts are separately encoded as mailto links and
 * decoded again. Throughout, missing or unusable data leads to a fallback text, a left-out line, a
 * hidden row or no result at all.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Fennory/SupportContent.hpp"

namespace {

using namespace fennory;

// Only the e-mail link is set. Rows that need another link stay hidden until a test fills it in.
SupportContent supportContentFixture() {
    SupportContent content;
    content.identity = AppIdentity("Orvantis", "2.1", "57");
    content.links.email = "support@velmark.org";
    content.copy = SupportCopy::builtIn("Orvantis", "en");
    return content;
}

std::vector<std::string> bodyLines(const std::string& body) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (true) {
        const auto end = body.find('\n', start);
        // On the last line `end` is npos, so the count is larger than what remains and substr
        // takes the rest. An empty body gives one empty line, and a trailing newline gives a final
        // empty line.
        lines.push_back(body.substr(start, end - start));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

TEST(SupportIdentity, NameVersionAndBuildComeFromTheBundleWithBlankEntriesMissing) {
    struct Case {
        const char* name;
        std::optional<std::string_view> nameOverride;
        BundleInformation bundle;
        AppIdentity identity;
    };
    // The name is taken from the override, then the display name, then the plain name, and finally
    // "App". A blank entry counts as missing, so an override of three spaces falls through to
    // "Shown". A missing version becomes an empty string, while a missing build stays absent.
    const Case cases[] = {
        {"override wins",
         " Orvantis ",
         {.displayName = "Shown", .name = "Plain"},
         AppIdentity("Orvantis", "", {})},
        {"blank override", "   ", {.displayName = "Shown", .name = "Plain"}, AppIdentity("Shown", "", {})},
        {"blank display name",
         std::nullopt,
         {.displayName = " \n", .name = "Plain"},
         AppIdentity("Plain", "", {})},
        {"nothing", std::nullopt, {}, AppIdentity("App", "", {})},
        {"version and build trimmed",
         std::nullopt,
         {.name = "Orvanta", .shortVersion = " 0.1.0\n", .buildVersion = "\tb5b3bb1 "},
         AppIdentity("Orvanta", "0.1.0", "b5b3bb1")},
        {"blank build",
         std::nullopt,
         {.name = "Orvanta", .shortVersion = "1", .buildVersion = "  "},
         AppIdentity("Orvanta", "1", std::nullopt)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppIdentity::fromBundle(c.nameOverride, c.bundle), c.identity) << c.name;

    // Unlike fromBundle, which trims the override, the constructor trims the version and build but
    // leaves the name alone.
    const AppIdentity spaced("  Name  ", " 2.1 ", " ");
    EXPECT_EQ(spaced.name, "  Name  ") << "the name is kept as given";
    EXPECT_EQ(spaced.version, "2.1");
    EXPECT_FALSE(spaced.build);
}

TEST(SupportIdentity, TheVersionTextShowsTheFallbackAndTheBuildOnlyWhenAskedAndPresent) {
    struct Case {
        AppIdentity identity;
        bool includesBuild;
        const char* prefix;
        const char* text;
    };
    // The prefix goes before the fallback as well, and a missing version does not suppress the
    // build: "Version " with build 57 gives "Version Unknown (57)". Asking for a build that is
    // absent adds no empty parentheses.
    const Case cases[] = {
        {AppIdentity("A", "2.1", "57"), true, "", "2.1 (57)"},
        {AppIdentity("A", "2.1", "57"), false, "", "2.1"},
        {AppIdentity("A", "2.1", std::nullopt), true, "v", "v2.1"},
        {AppIdentity("A", "", std::nullopt), true, "", "Unknown"},
        {AppIdentity("A", "", "57"), true, "Version ", "Version Unknown (57)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.identity.versionText(c.includesBuild, c.prefix, "Unknown"), c.text) << c.text;
}

TEST(SupportCopyTexts, ChineseTagsThatAreNotTraditionalGetTheChineseTable) {
    // Letter case does not matter and an underscore works like a hyphen. An explicit Hans script
    // wins over the region, so ZH-Hans-HK gets the Chinese table while zh-HK falls back to
    // English, as do other languages and an empty tag.
    const std::pair<const char*, const char*> cases[] = {
        {"zh", "zh-Hans"},      {"zh_CN", "zh-Hans"}, {"zh-SG", "zh-Hans"}, {"ZH-Hans-HK", "zh-Hans"},
        {"zh-hans", "zh-Hans"}, {"zh-TW", "en"},      {"zh-Hant", "en"},    {"zh-HK", "en"},
        {"ja", "en"},           {"en-US", "en"},      {"", "en"},
    };
    for (const auto& [tag, table] : cases) EXPECT_EQ(SupportCopy::builtInTableLanguage(tag), table) << tag;

    const auto english = SupportCopy::builtIn("100% App", "en");
    EXPECT_EQ(english.rate.title, "Rate 100% App") << "the name goes in as it is";
    EXPECT_EQ(english.mail.subject, "Support for 100% App");
    EXPECT_EQ(english.rate.subtitle, "Share feedback on the App Store");
    EXPECT_EQ(english.failure.copyDiagnostics, "Copy Support Details");
    // The name looks like a format placeholder on purpose. It must come through unchanged and not
    // be expanded or treated as a pattern.
    const auto chinese = SupportCopy::builtIn("%@ App", "zh_CN");
    EXPECT_EQ(chinese.rate.title, "为 %@ App 评分");
    EXPECT_EQ(chinese.mail.subject, "%@ App 支持");
    EXPECT_EQ(chinese.failure.close, "关闭");
    EXPECT_EQ(SupportCopy::builtIn("A", "zh-TW"), SupportCopy::builtIn("A", "en"));
}

TEST(SupportRowKinds, OnlyTheExactRawValueNamesAKind) {
    EXPECT_EQ(supportRowKindFromRawValue("contactEmail"), SupportRowKind::contactEmail);
    EXPECT_FALSE(supportRowKindFromRawValue("contactemail"));
    EXPECT_FALSE(supportRowKindFromRawValue("Version"));
    // Round trip over the list of kinds: the raw value of each one must parse back to the same
    // kind.
    for (const auto kind : allSupportRowKinds) EXPECT_EQ(supportRowKindFromRawValue(rawValue(kind)), kind);
}

TEST(SupportMail, TheBodyHasRoomForTheUsersWordsThenTheDetailsLineByLine) {
    auto content = supportContentFixture();
    // The system version "12" already occurs in the system name, so the System line below does not
    // repeat it. Additional fields follow the device in the order given here.
    SupportDiagnostics diagnostics{.systemName = "Debian GNU/Linux 12 (bookworm)",
                                   .systemVersion = "12",
                                   .kernelRelease = "6.1.0-13-amd64",
                                   .deviceModel = "LENOVO ThinkPad T14",
                                   .additionalFields = {{"Phones", "2"}, {"Language", "de"}}};
    auto draft = content.mailDraft(diagnostics);
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->recipient, "support@velmark.org");
    EXPECT_EQ(draft->subject, "Support for Orvantis");
    // The two empty lines at the top are the space for the user's own words, above the prompt and
    // the separator.
    EXPECT_EQ(bodyLines(draft->body),
              (std::vector<std::string>{"", "", "Please describe the issue above this line.", "---",
                                        "App: Orvantis", "Version: 2.1", "Build: 57",
                                        "System: Debian GNU/Linux 12 (bookworm)", "Kernel: 6.1.0-13-amd64",
                                        "Device: LENOVO ThinkPad T14", "Phones: 2", "Language: de"}));
    EXPECT_FALSE(draft->body.ends_with('\n'));

    // No build, no version, a version the name does not hold, and facts that could not be read.
    content.identity = AppIdentity("Orvantis", "", std::nullopt);
    // "rolling" is not part of the name, so it is appended to the System line. Build, kernel and
    // device are absent, and their lines are left out altogether, while a missing version still
    // gets a line saying Unknown.
    draft = content.mailDraft(SupportDiagnostics{.systemName = "Arch Linux", .systemVersion = "rolling"});
    ASSERT_TRUE(draft);
    EXPECT_EQ(bodyLines(draft->body),
              (std::vector<std::string>{"", "", "Please describe the issue above this line.", "---",
                                        "App: Orvantis", "Version: Unknown", "System: Arch Linux rolling"}));
    draft = content.mailDraft(SupportDiagnostics{});
    ASSERT_TRUE(draft);
    EXPECT_EQ(bodyLines(draft->body).back(), "Version: Unknown") << "nothing is guessed";

    // An unusable address yields no draft, even though the rest of the content is complete.
    for (const char* address : {"", "not an address", "two@at@signs", "sp ace@velmark.org"}) {
        content.links.email = address;
        EXPECT_FALSE(content.mailDraft(diagnostics)) << address;
    }
    content.links.email.reset();
    EXPECT_FALSE(content.mailDraft(diagnostics));
}

// The query of a mailto URL, decoded, as its items in order.
std::vector<std::pair<std::string, std::string>> mailtoQueryItems(const std::string& url) {
    const auto decode = [](std::string_view text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Both hex digits must lie inside the text, otherwise the percent sign is copied as it
            // stands. For "%20" the index is 0 and 2 < 3 holds. A plus sign is not turned into a
            // space.
            if (text[i] == '%' && i + 2 < text.size()) {
                out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
                i += 2;
            } else {
                out += text[i];
            }
        }
        return out;
    };
    std::vector<std::pair<std::string, std::string>> items;
    std::string_view query(url);
    // Cuts at the first question mark, so one inside the recipient has to be escaped or the query
    // would start too early.
    query = query.substr(query.find('?') + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto item = query.substr(0, amp);
        const auto equals = item.find('=');
        // Decoding comes after splitting, so an encoded ampersand or equals sign stays inside its
        // value: "Q%26A" becomes "Q&A" and not two items.
        items.emplace_back(decode(item.substr(0, equals)), decode(item.substr(equals + 1)));
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
    return items;
}

TEST(SupportMail, TheMailtoLinkEncodesSubjectAndBodySoTheyParseBackWhole) {
    struct Case {
        SupportMailDraft draft;
        const char* url;
    };
    const Case cases[] = {
        {SupportMailDraft(" support@velmark.org\n", "Help me", "line one\nline two"),
         "mailto:support@velmark.org?subject=Help%20me&body=line%20one%0Aline%20two"},
        {SupportMailDraft("a@b", "", ""), "mailto:a@b?subject=&body="},
        {SupportMailDraft("a@b", "Q&A? x=1 + y", "#1 100%"),
         "mailto:a@b?subject=Q%26A%3F%20x%3D1%20%2B%20y&body=%231%20100%25"},
        {SupportMailDraft("a@b", "Ünïcode 支持", "\r\n"),
         "mailto:a@b?subject=%C3%9Cn%C3%AFcode%20%E6%94%AF%E6%8C%81&body=%0D%0A"},
        {SupportMailDraft("x@y.z?cc=someone", "s", "b"), "mailto:x@y.z%3Fcc=someone?subject=s&body=b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.draft.mailtoURL(), c.url) << c.url;
        // The expected URL was just compared with the produced one, so parsing it shows that the
        // table entry itself carries the draft's subject and body unharmed.
        const auto items = mailtoQueryItems(c.url);
        ASSERT_EQ(items.size(), 2u) << c.url << ": exactly two items, subject first";
        EXPECT_EQ(items[0], std::make_pair(std::string("subject"), c.draft.subject));
        EXPECT_EQ(items[1], std::make_pair(std::string("body"), c.draft.body));
    }
    EXPECT_FALSE(SupportMailDraft("no address", "s", "b").mailtoURL());
    EXPECT_FALSE(SupportMailDraft("a b@c", "s", "b").mailtoURL());
}

TEST(SupportRowSelection, RowsKeepTheCallersOrderShowEachKindOnceAndOnlyWithAUsableLink) {
    using K = SupportRowKind;
    SupportContent content = supportContentFixture();
    content.links.appStoreID = "id42";
    content.links.websiteURL = "https://velmark.org";
    // A link that is set but is not a web link counts as unavailable, so the privacy row stays
    // hidden. Terms and the contact website are never set.
    content.links.privacyURL = "ftp://velmark.org/privacy";
    struct Case {
        const char* name;
        std::vector<K> wanted;
        std::vector<K> shown;
    };
    // The version row needs no link. In the last case seven kinds are wanted and four remain,
    // because the contact website, privacy and terms have no usable link.
    const Case cases[] = {
        {"nothing wanted", {}, {}},
        {"version alone", {K::version}, {K::version}},
        {"a repeat is dropped", {K::rate, K::rate, K::version}, {K::rate, K::version}},
        {"an unavailable kind hides its repeats", {K::privacy, K::version, K::privacy}, {K::version}},
        {"the caller's order", {K::website, K::version}, {K::website, K::version}},
        {"all",
         {K::version, K::rate, K::contactEmail, K::contactWebsite, K::privacy, K::terms, K::website},
         {K::version, K::rate, K::contactEmail, K::website}},
    };
    for (const auto& c : cases) EXPECT_EQ(content.visibleRows(c.wanted), c.shown) << c.name;

    // Spoils two links that worked above: the address has two at signs and the identifier contains
    // a letter. The website row must survive on its own.
    content.links.email = "two@at@signs";
    content.links.appStoreID = "12a";
    EXPECT_EQ(content.visibleRows({K::contactEmail, K::rate, K::website}), std::vector<K>{K::website});
}

}  // namespace
