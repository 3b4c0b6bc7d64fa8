/*
 * Checks how Paths derives its folders from an environment or from a fixed root. The tests pass
 * their variables to Paths::fromEnvironment through a FixedEnvironment and compare the resulting
 * fields with literal paths. An absolute XDG variable sets its base folder, and otherwise the base
 * falls back to a place below HOME. The program's own files hang below those bases, so they move
 * along with them.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Platform/Paths.hpp"

namespace {

using platform::FixedEnvironment;
using platform::Paths;

TEST(Paths, FollowsXdgVariablesAndIgnoresEmptyOrRelativeOnes) {
    struct Case {
        const char* label;
        std::map<std::string, std::string> variables;
        const char* data;
        const char* config;
    };
    const Case cases[] = {
        {"defaults", {}, "/home/u/.local/share", "/home/u/.config"},
        {"both set", {{"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c"}}, "/d", "/c"},
        {"empty",
         {{"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""}},
         "/home/u/.local/share",
         "/home/u/.config"},
        {"relative",
         {{"XDG_DATA_HOME", "d"}, {"XDG_CONFIG_HOME", "./c"}},
         "/home/u/.local/share",
         "/home/u/.config"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto variables = c.variables;
        // The fallbacks need a known home: without XDG_DATA_HOME the data folder becomes
        // /home/u/.local/share. The row is const, hence the copy above.
        variables["HOME"] = "/home/u";
        const auto paths = Paths::fromEnvironment(FixedEnvironment(variables));
        EXPECT_EQ(paths.home, "/home/u");
        EXPECT_EQ(paths.applicationSupport, c.data);
        EXPECT_EQ(paths.configuration, c.config);
        // Built from the row's own base, so a configuration folder of /c must take the defaults
        // folder along with it.
        EXPECT_EQ(paths.userDefaults, std::filesystem::path(c.config) / "Orvanta/defaults");
        EXPECT_EQ(paths.keychain, std::filesystem::path(c.data) / "Orvanta/keychain");
    }
}

TEST(Paths, TheCacheFolderFollowsXdgCacheHome) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "/home/u/.cache/Orvanta"},
        {"/var/cache/u", "/var/cache/u/Orvanta"},
        {"relative", "/home/u/.cache/Orvanta"},
    };
    for (const auto& [variable, expected] : cases) {
        SCOPED_TRACE(variable);
        const auto paths =
            Paths::fromEnvironment(FixedEnvironment({{"HOME", "/home/u"}, {"XDG_CACHE_HOME", variable}}));
        EXPECT_EQ(paths.cache, expected);
    }
    EXPECT_EQ(Paths::underRoot("/tmp/root").cache, "/tmp/root/home/.cache/Orvanta");
}

TEST(Paths, WithoutHomeUsesAnAbsoluteFolder) {
    // A relative HOME counts as no usable home. Which folder takes its place is left open here; it
    // only has to be absolute.
    const auto paths = Paths::fromEnvironment(FixedEnvironment({{"HOME", "relative"}}));
    EXPECT_TRUE(paths.home.is_absolute());
    EXPECT_TRUE(paths.userDefaults.is_absolute());
}

TEST(Paths, UnderRootKeepsEverythingBelowRoot) {
    const auto paths = Paths::underRoot("/tmp/root");
    EXPECT_EQ(paths.home, "/tmp/root/home");
    EXPECT_EQ(paths.applicationSupport, "/tmp/root/home/.local/share");
    EXPECT_EQ(paths.configuration, "/tmp/root/home/.config");
    EXPECT_EQ(paths.userDefaults, "/tmp/root/home/.config/Orvanta/defaults");
    EXPECT_EQ(paths.keychain, "/tmp/root/home/.local/share/Orvanta/keychain");
}

}  // namespace
