#include <gtest/gtest.h>

#include <set>

#include "Orvantis/Core/AccessibilityPermissionRequest.hpp"

namespace {

using orvanta::AccessibilityPermissionRequest;

struct Recorder {
    Recorder(bool trusted, bool promptGrants, std::set<std::string> openable)
        : trusted(trusted), promptGrants(promptGrants), openable(std::move(openable)) {}

    bool trusted;
    bool promptGrants;
    std::set<std::string> openable;
    int prompts = 0;
    std::vector<std::string> opened;

    AccessibilityPermissionRequest request() {
        return AccessibilityPermissionRequest({[this] { return trusted; },
                                               [this] {
                                                   ++prompts;
                                                   trusted = promptGrants;
                                               },
                                               [this](const std::string& address) {
                                                   opened.push_back(address);
                                                   return openable.contains(address);
                                               }});
    }
};

const std::string accessibilityPage(AccessibilityPermissionRequest::settingsAddresses[0]);
const std::string privacyPage(AccessibilityPermissionRequest::settingsAddresses[1]);
const std::string paneFile(AccessibilityPermissionRequest::settingsAddresses[2]);

TEST(AccessibilityPermissionRequest, PromptsOnlyWhenNotTrusted) {
    struct Case {
        const char* name;
        bool trusted;
        bool promptGrants;
        int prompts;
        std::vector<std::string> opened;
    };
    const Case cases[] = {
        {"already trusted opens settings", true, false, 0, {accessibilityPage}},
        {"prompt grants at once", false, true, 1, {}},
        {"prompt pending opens settings", false, false, 1, {accessibilityPage}},
    };
    for (const auto& testCase : cases) {
        Recorder recorder{testCase.trusted, testCase.promptGrants, {accessibilityPage}};
        recorder.request().requestAccessibilityPermission();
        EXPECT_EQ(recorder.prompts, testCase.prompts) << testCase.name;
        EXPECT_EQ(recorder.opened, testCase.opened) << testCase.name;
    }
}

TEST(AccessibilityPermissionRequest, SettingsFallBackInOrder) {
    Recorder onlyPrivacy{true, false, {privacyPage}};
    onlyPrivacy.request().openAccessibilitySettings();
    EXPECT_EQ(onlyPrivacy.opened, (std::vector<std::string>{accessibilityPage, privacyPage}));

    Recorder nothing{true, false, {}};
    nothing.request().openAccessibilitySettings();
    EXPECT_EQ(nothing.opened, (std::vector<std::string>{accessibilityPage, privacyPage, paneFile}));
}

}  // namespace
