/*
 * Runs a table of actions and permission states through one PermissionHelper and compares the
 * error text, or its absence, with the expected answer.
 */
#include <gtest/gtest.h>

#include <string>

#include "Orvantis/Core/PermissionHelper.hpp"
#include "Platform/Simulated/SimulatedPermissions.hpp"

namespace orvanta {
namespace {

constexpr auto eventText = "PERMISSION_DENIED: Event-posting permission required for this command";
constexpr auto accessibilityText = "PERMISSION_DENIED: Accessibility permission required for this command";

TEST(PermissionHelperTests, AnswersTheMissingPermissionOfEachAction) {
    struct Case {
        const char* action;
        bool canPostEvents;
        bool accessibilityTrusted;
        std::optional<std::string> expected;
    };
    // Each action is tied to one permission: media_key fails without event posting but passes
    // without accessibility, and lock fails without accessibility although posting is allowed.
    // "Lock" gets no error because letter case counts.
    const Case cases[] = {
        {"media_key", false, true, eventText},
        {"media_key", true, false, std::nullopt},
        {"volume_key", false, false, eventText},
        {"media_key_hold", false, true, eventText},
        {"send_key", false, true, std::nullopt},
        {"lock", true, false, accessibilityText},
        {"brightness", true, false, accessibilityText},
        {"media_focus_chrome_window", true, false, accessibilityText},
        {"play", false, false, std::nullopt},
        {"volume", false, false, std::nullopt},
        {"open_url", false, false, std::nullopt},
        {"Lock", false, false, std::nullopt},
    };
    platform::SimulatedPermissions permissions;
    PermissionHelper helper(permissions);
    // The helper is built once and the permissions change between calls, so it has to ask for the
    // current state each time instead of keeping what it saw at construction.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.action);
        permissions.setCanPostEvents(testCase.canPostEvents);
        permissions.setAccessibilityTrusted(testCase.accessibilityTrusted);
        EXPECT_EQ(helper.permissionError(testCase.action), testCase.expected);
    }
}

}  // namespace
}  // namespace orvanta
