/*
 * Checks how UserLocale turns the POSIX locale variables into a region and an ordered list of
 * language tags, one set of variables per row.
 */
#include <gtest/gtest.h>

#include <map>

#include "Platform/UserLocale.hpp"

namespace platform {
namespace {

TEST(UserLocale, ReadsTheRegionAndLanguagesFromThePosixVariables) {
    struct Case {
        std::map<std::string, std::string> variables;
        std::optional<std::string> region;
        std::vector<std::string> languages;
    };
    // LC_ALL outranks LANG, so de_DE@euro wins and loses its modifier. LANGUAGE replaces only the
    // languages: with zh_TW:en the region is still US, from LANG. C stands for no language at all,
    // and fr names a language without a region.
    for (const auto& c : {
             Case{{{"LANG", "zh_CN.UTF-8"}}, "CN", {"zh-CN"}},
             Case{{{"LANG", "en_US.UTF-8"}, {"LC_ALL", "de_DE@euro"}}, "DE", {"de-DE"}},
             Case{{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "zh_TW:en"}}, "US", {"zh-TW", "en"}},
             Case{{{"LANG", "C.UTF-8"}}, std::nullopt, {}},
             Case{{{"LC_ALL", ""}, {"LANG", "fr"}}, std::nullopt, {"fr"}},
             Case{{}, std::nullopt, {}},
         }) {
        const auto locale = UserLocale::fromEnvironment(FixedEnvironment(c.variables));
        EXPECT_EQ(locale.regionIdentifier, c.region);
        EXPECT_EQ(locale.preferredLanguages, c.languages);
    }
}

}  // namespace
}  // namespace platform
