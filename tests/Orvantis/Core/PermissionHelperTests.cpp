#include <gtest/gtest.h>

#include <string>

#include "Orvantis/Core/PermissionHelper.hpp"
#include "Platform/Simulated/RecordingUrlOpener.hpp"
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
    platform::RecordingUrlOpener opener;
    PermissionHelper helper(permissions, opener);
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.action);
        permissions.setCanPostEvents(testCase.canPostEvents);
        permissions.setAccessibilityTrusted(testCase.accessibilityTrusted);
        EXPECT_EQ(helper.permissionError(testCase.action), testCase.expected);
    }
}

TEST(PermissionHelperTests, OpensTheFirstSettingsAddressThatWorks) {
    const std::string accessibility =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
    const std::string privacy = "x-apple.systempreferences:com.apple.preference.security?Privacy";
    const std::string pane = "/System/Library/PreferencePanes/Security.prefPane";
    struct Case {
        const char* name;
        std::set<std::string> handled;
        std::vector<std::string> tried;
    };
    const Case cases[] = {
        {"first opens", {accessibility, privacy}, {accessibility}},
        {"second opens", {privacy}, {accessibility, privacy}},
        {"neither opens", {}, {accessibility, privacy, pane}},
    };
    platform::SimulatedPermissions permissions;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        platform::RecordingUrlOpener opener;
        opener.handledAddresses = testCase.handled;
        PermissionHelper(permissions, opener).openAccessibilitySettings();
        EXPECT_EQ(opener.opened, testCase.tried);
    }
}

}  // namespace
}  // namespace orvanta
