/*
 * Checks that a variable which is unset stays distinguishable from one set to an empty string,
 * both in the fixed environment used by tests and in the real process environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "Platform/Environment.hpp"

namespace {

using platform::FixedEnvironment;

TEST(Environment, InstanceKeepsUnsetEmptyAndSetApart) {
    struct Case {
        const char* label;
        std::optional<std::string> value;
    };
    // An empty instance name must come back as an empty string, not as `nullopt`.
    for (const Case& c : {Case{"unset", std::nullopt}, Case{"empty", ""}, Case{"set", "second"}}) {
        SCOPED_TRACE(c.label);
        FixedEnvironment environment;
        if (c.value) environment.set("ORVANTA_INSTANCE", *c.value);
        EXPECT_EQ(platform::orvantaInstance(environment), c.value);
    }
}

TEST(Environment, FixedEnvironmentUnsetRemovesTheVariable) {
    FixedEnvironment environment({{"ORVANTA_INSTANCE", "a"}});
    environment.unset("ORVANTA_INSTANCE");
    EXPECT_EQ(platform::orvantaInstance(environment), std::nullopt);
}

TEST(Environment, ProcessEnvironmentTellsEmptyFromUnset) {
    const char* name = "ORVANTA_ENVIRONMENT_TEST_VARIABLE";
    // One object serves all the checks below, so each `get` has to see the latest `setenv` or
    // `unsetenv` rather than a copy taken at construction.
    platform::ProcessEnvironment environment;
    ::unsetenv(name);
    EXPECT_EQ(environment.get(name), std::nullopt);
    ::setenv(name, "", 1);
    EXPECT_EQ(environment.get(name), std::optional<std::string>(""));
    ::setenv(name, "value", 1);
    EXPECT_EQ(environment.get(name), std::optional<std::string>("value"));
    // A name with NUL must not be cut short into another variable's name.
    EXPECT_EQ(environment.get(std::string(name) + std::string("\0x", 2)), std::nullopt);
    ::unsetenv(name);
}

}  // namespace
