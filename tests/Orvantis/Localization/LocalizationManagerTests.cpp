/*
 * Checks how a stored choice, the system's preferred languages and the system's locale combine
 * into the interface language, its texts and its locale. The manager reads both system values
 * through callbacks into a fixture, so a test can change them while the manager lives and expect
 * the next lookup to follow. The pieces beneath it are also tested directly: matching preferred
 * tags, deriving a locale, formatting messages and falling back between tables. The last test goes
 * through the built-in catalog and compares each language with English.
 */
#include <gtest/gtest.h>

#include <unicode/locid.h>

#include "Orvantis/Localization/LocalizationManager.hpp"
#include "Support/VirtualLoop.hpp"

namespace {

using namespace orvanta;

// Gives each language one text that names its own code, so the text a lookup returns tells which
// table it came from.
StringCatalog catalogWith(std::initializer_list<std::string> codes) {
    std::map<std::string, StringCatalog::Table, std::less<>> tables;
    for (const auto& code : codes) tables[code] = {{"greeting", "hello in " + code}};
    return StringCatalog(std::move(tables));
}

// The lambdas in make() refer to this fixture, so it must outlive the manager it made. The
// defaults are shared, which lets a test see what the manager stored.
struct LanguageFixture {
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::memory();
    std::vector<std::string> preferred{"en-US"};
    std::string currentLocale = "en_US";
    StringCatalog catalog = catalogWith({"en", "de", "fr", "ar"});

    std::unique_ptr<LocalizationManager> make() {
        return std::make_unique<LocalizationManager>(
            defaults, catalog, [this] { return preferred; }, [this] { return currentLocale; });
    }
};

TEST(LocalizationManager, AStoredChoiceThatIsNoLanguageSelectsSystemAndWritesNothing) {
    // Stored codes must match exactly, case included: "zh-hans" and "DE" are refused although
    // zh-Hans and de are languages. Matching the system's tags is looser, as "zh-hant" in a later
    // test shows.
    for (const char* stored : {"", "klingon", "zh-hans", "DE"}) {
        LanguageFixture f;
        // An empty entry stands for nothing stored, so the key must still be missing afterwards;
        // the other values must read back unchanged.
        if (*stored != '\0') f.defaults->set(LocalizationManager::defaultsKey, stored);
        const auto manager = f.make();
        EXPECT_EQ(manager->selectedLanguage(), AppLanguage::system) << stored;
        EXPECT_EQ(f.defaults->string(LocalizationManager::defaultsKey),
                  *stored == '\0' ? std::nullopt : std::optional<std::string>(stored));
    }
    LanguageFixture f;
    f.defaults->set(LocalizationManager::defaultsKey, "pt-BR");
    EXPECT_EQ(f.make()->selectedLanguage(), AppLanguage::ptBR);
}

TEST(LocalizationManager, ChoosingALanguageStoresItAndTellsSubscribersOnce) {
    testsupport::VirtualLoop v;
    LanguageFixture f;
    const auto manager = f.make();
    std::vector<AppLanguage> heard;
    auto subscription = manager->subscribe(v.loop.context().get_executor(),
                                           [&](AppLanguage language) { heard.push_back(language); });
    // Delivers the current choice, which a new subscriber hears first; that is why system heads
    // the list below.
    v.poll();
    manager->setSelectedLanguage(AppLanguage::de);
    // The same choice again is no change, so de is heard once.
    manager->setSelectedLanguage(AppLanguage::de);
    v.poll();
    EXPECT_EQ(heard, (std::vector<AppLanguage>{AppLanguage::system, AppLanguage::de}));
    EXPECT_EQ(f.defaults->string(LocalizationManager::defaultsKey), "de");
    EXPECT_EQ(manager->localizedBundle().text("greeting"), "hello in de");

    // Back to the system's choice keeps the key, holding "system".
    manager->setSelectedLanguage(AppLanguage::system);
    EXPECT_EQ(f.defaults->string(LocalizationManager::defaultsKey), "system");
}

TEST(LocalizationManager, TextsComeFromTheChosenTableElseTheSystemsElseTheKey) {
    LanguageFixture f;
    f.preferred = {"fr-CA"};
    const auto manager = f.make();
    EXPECT_EQ(manager->localizedBundle().text("greeting"), "hello in fr");
    manager->setSelectedLanguage(AppLanguage::ja);  // no table for Japanese in this catalog
    EXPECT_EQ(manager->localizedBundle().text("greeting"), "hello in fr");
    // The chosen language and the table in use can differ: the code stays "ja" while the texts
    // come from the system's French.
    EXPECT_EQ(manager->resolvedLanguageCode(), "ja");
    EXPECT_EQ(manager->localizedBundle().text("missing.key"), "missing.key");
}

TEST(LocalizationManager, PreferredLanguagesPickTheFirstMatchingInterfaceLanguage) {
    const std::vector<std::string> available{"en", "zh-Hans", "zh-Hant", "ja", "ko", "de",
                                             "fr", "es",      "pt-BR",   "it", "ru", "ar"};
    // The user's order counts, but an entry without a match is passed over: "sv" then "de-AT"
    // gives de. For Chinese the region decides the script, TW and HK leading to zh-Hant, CN and
    // plain zh to zh-Hans. pt-PT takes pt-BR, the only Portuguese on offer, and malformed tags are
    // skipped instead of failing.
    struct Case {
        std::vector<std::string> preferred;
        std::optional<std::string> picked;
    } cases[] = {
        {{"fr"}, "fr"},
        {{"sv"}, std::nullopt},
        {{"sv", "de-AT"}, "de"},
        {{"en-GB"}, "en"},
        {{"zh-TW"}, "zh-Hant"},
        {{"zh-HK"}, "zh-Hant"},
        {{"zh-CN"}, "zh-Hans"},
        {{"zh"}, "zh-Hans"},
        {{"zh-hant"}, "zh-Hant"},
        {{"pt-PT"}, "pt-BR"},
        {{"ar-EG"}, "ar"},
        {{}, std::nullopt},
        {{"", "not a tag!"}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(preferredLocalization(available, c.preferred), c.picked)
            << (c.preferred.empty() ? "(none)" : c.preferred.front());
    }

    LanguageFixture f;
    f.preferred = {"sv-SE"};
    // For Swedish the matching finds nothing in this catalog; the manager then settles on English.
    EXPECT_EQ(f.make()->resolvedLanguageCode(), "en");
}

TEST(LocalizationManager, ArabicIsLaidOutRightToLeftAlsoWhenTheSystemPicksIt) {
    LanguageFixture f;
    auto manager = f.make();
    EXPECT_FALSE(manager->isRightToLeft());
    manager->setSelectedLanguage(AppLanguage::ar);
    EXPECT_TRUE(manager->isRightToLeft());
    EXPECT_EQ(manager->layoutDirection(), LayoutDirection::rightToLeft);

    LanguageFixture system;
    // The selection stays at system here, so the direction has to come from the language the
    // system list leads to.
    system.preferred = {"ar-SA", "en"};
    EXPECT_TRUE(system.make()->isRightToLeft());
}

TEST(LocalizationManager, TheInterfaceLanguageKeepsTheUsersRegionalFormats) {
    LanguageFixture f;
    f.currentLocale = "en_US";
    auto manager = f.make();
    manager->setSelectedLanguage(AppLanguage::fr);
    // Parsed by ICU instead of compared as text, so the order of the keywords does not matter.
    const icu::Locale effective = icu::Locale::createFromName(manager->effectiveLocale().c_str());
    EXPECT_STREQ(effective.getLanguage(), "fr");
    EXPECT_STREQ(effective.getCountry(), "US");
    UErrorCode status = U_ZERO_ERROR;
    // French by itself would bring a 24-hour clock. The keywords pin what en_US uses, so changing
    // the interface language leaves hours, currency, calendar and digits alone.
    EXPECT_EQ(effective.getKeywordValue<std::string>("hours", status), "h12");
    EXPECT_EQ(effective.getKeywordValue<std::string>("currency", status), "usd");
    EXPECT_EQ(effective.getKeywordValue<std::string>("calendar", status), "gregorian");
    EXPECT_EQ(effective.getKeywordValue<std::string>("numbers", status), "latn");

    // A script-bearing language keeps its script; an explicit choice of the base survives.
    EXPECT_EQ(localeDerived("de_CH@calendar=buddhist", AppLanguage::zhHant).substr(0, 10), "zh_Hant_CH");
    EXPECT_NE(localeDerived("de_CH@calendar=buddhist", AppLanguage::zhHant).find("calendar=buddhist"),
              std::string::npos);
    // With system chosen the base comes back as it was, without added keywords.
    EXPECT_EQ(localeDerived("de_CH", AppLanguage::system), "de_CH");
}

// The derived locale is kept between lookups; each thing it comes from still counts when it changes.
TEST(LocalizationManager, TheKeptLocaleFollowsEveryChangeOfWhatItComesFrom) {
    LanguageFixture f;
    f.preferred = {"fr-FR"};
    f.currentLocale = "en_US";
    auto manager = f.make();
    // Compares only language and region, the two parts that the changes below move.
    const auto languageAndRegion = [&] {
        const icu::Locale effective = icu::Locale::createFromName(manager->effectiveLocale().c_str());
        return std::string(effective.getLanguage()) + "_" + effective.getCountry();
    };
    EXPECT_EQ(languageAndRegion(), "fr_US");
    EXPECT_EQ(manager->localizedBundle().text("greeting"), "hello in fr");

    // Nobody tells the manager about this change; the next lookup has to notice that the kept
    // locale no longer fits.
    f.preferred = {"de-AT"};
    EXPECT_EQ(languageAndRegion(), "de_US");
    EXPECT_EQ(manager->resolvedLanguageCode(), "de");
    f.currentLocale = "en_GB";
    EXPECT_EQ(languageAndRegion(), "de_GB");
    // An explicit choice replaces the language only; the region still comes from en_GB.
    manager->setSelectedLanguage(AppLanguage::ar);
    EXPECT_EQ(languageAndRegion(), "ar_GB");
    EXPECT_TRUE(manager->isRightToLeft());
    manager->setSelectedLanguage(AppLanguage::system);
    // Leaving the explicit choice brings back German, as preferred still holds de-AT.
    EXPECT_EQ(languageAndRegion(), "de_GB");
    EXPECT_EQ(manager->localizedBundle().localeIdentifier(), manager->effectiveLocale());
}

TEST(LocalizedBundle, FormatsPositionalAndPluralArgumentsInItsLocale) {
    StringCatalog catalog({
        {"en",
         {{"count", "{0, plural, one {# phone} other {# phones}}"},
          {"pair", "{1} paired with {0}"},
          {"broken", "{0"}}},
        {"ru",
         {{"count", "{0, plural, one {# телефон} few {# телефона} many {# телефонов} other {# телефона}}"}}},
    });
    const LocalizedBundle english(&catalog, "en", "en_US");
    EXPECT_EQ(english.format("count", {std::int64_t{1}}), "1 phone");
    // The # is written in the bundle's locale, hence the comma that en_US puts into 1200.
    EXPECT_EQ(english.format("count", {std::int64_t{1200}}), "1,200 phones");
    EXPECT_EQ(english.format("pair", {std::string("Studio"), std::string("Pixel")}),
              "Pixel paired with Studio");
    // The pattern lacks its closing brace and cannot be parsed; the raw text comes back in place
    // of an error.
    EXPECT_EQ(english.format("broken", {std::int64_t{1}}), "{0");

    const LocalizedBundle russian(&catalog, "ru", "ru_RU");
    // Russian picks the form by the last digits: 3 is few, 5 is many, and 21 is one again because
    // it ends in 1 but not in 11.
    EXPECT_EQ(russian.format("count", {std::int64_t{3}}), "3 телефона");
    EXPECT_EQ(russian.format("count", {std::int64_t{5}}), "5 телефонов");
    EXPECT_EQ(russian.format("count", {std::int64_t{21}}), "21 телефон");
}

TEST(StringCatalog, EveryBuiltInLanguageHasEveryEnglishTextAndKeepsItsArguments) {
    const auto& catalog = StringCatalog::builtIn();
    const auto* english = catalog.table("en");
    ASSERT_NE(english, nullptr);
    for (const auto language : availableInterfaceLanguages) {
        const auto* table = catalog.table(code(language));
        ASSERT_NE(table, nullptr) << code(language);
        const LocalizedBundle bundle(&catalog, std::string(code(language)), "en_US");
        // An equal size and the contains() check below together prove equal key sets: no key is
        // foreign to English and none is lacking.
        EXPECT_EQ(table->size(), english->size()) << code(language) << " lacks a translation";
        for (const auto& [key, text] : *table) {
            ASSERT_TRUE(english->contains(key)) << code(language) << " has " << key << " that English lacks";
            // A text with an argument must still take it in every language.
            if (english->at(key).find("{0") != std::string::npos) {
                EXPECT_NE(text.find("{0"), std::string::npos) << code(language) << " " << key;
                // A pattern that cannot be parsed comes back raw with its braces, so a brace left
                // over here also gives away a malformed translation.
                EXPECT_EQ(bundle.format(key, {std::int64_t{2}}).find('{'), std::string::npos)
                    << code(language) << " " << key;
            }
        }
    }
    // A text a language lacks reads in English, not as its key.
    const StringCatalog partial({{"en", {{"title", "Pair a Phone"}}}, {"de", {}}});
    EXPECT_EQ(LocalizedBundle(&partial, "de", "de_DE").text("title"), "Pair a Phone");
    // A language is shown by its own name and needs no lookup, so an empty one will do; system has
    // no such name and takes its text from the lookup passed in.
    EXPECT_EQ(displayName(AppLanguage::de, {}), "Deutsch");
    EXPECT_EQ(displayName(AppLanguage::system, [](std::string_view) { return std::string("System"); }),
              "System");
}

}  // namespace
