// The browser showing the short-video player's page, listed as the player in its own place.
#include <gtest/gtest.h>

#include "Orvantis/Adapters/DouyinAXIssue.hpp"
#include "Orvantis/Adapters/DouyinWebApplications.hpp"
#include "Platform/Simulated/ScriptedAccessibilityTree.hpp"
#include "Platform/Simulated/SimulatedDesktopApplications.hpp"

namespace {

using namespace orvanta;

struct WebApplicationsFixture {
    WebApplicationsFixture() {
        inner.running = {
            {.processIdentifier = 7, .bundleIdentifier = "firefox-esr", .launchDate = 70.0},
            {.processIdentifier = 9, .bundleIdentifier = "org.example.Music", .launchDate = 90.0},
        };
    }
    std::vector<platform::RunningApplication> listing() {
        const DouyinWebApplications applications(inner, tree, DouyinPageHosts{},
                                                 [](std::int32_t pid) { return std::optional(pid * 10.0); });
        return applications.runningApplications();
    }
    platform::SimulatedDesktopApplications inner;
    platform::ScriptedAccessibilityTree tree;
};

TEST(DouyinWebApplications, TheBrowserShowingThePlayersPageIsListedOnlyAsThePlayer) {
    WebApplicationsFixture fixture;
    fixture.tree.pages = {{7, "https://www.douyin.com/video/123"}};
    const auto applications = fixture.listing();
    ASSERT_EQ(applications.size(), 2u);
    EXPECT_EQ(applications[0].bundleIdentifier, "org.example.Music");
    EXPECT_EQ(applications[1].processIdentifier, 7);
    EXPECT_EQ(applications[1].bundleIdentifier, douyinBundleIdentifier);
    EXPECT_EQ(applications[1].launchDate, 70.0) << "the browser's own start";
}

TEST(DouyinWebApplications, OtherPagesAndAnInstalledPlayerLeaveTheBrowserAsItIs) {
    WebApplicationsFixture elsewhere;
    elsewhere.tree.pages = {{7, "https://www.example.com/video/123"}};
    EXPECT_EQ(elsewhere.listing(), elsewhere.inner.running);

    // The player's own app runs: it is the player, and the browser stays a browser.
    WebApplicationsFixture packaged;
    packaged.inner.running.push_back({.processIdentifier = 11,
                                      .bundleIdentifier = std::string(douyinBundleIdentifier),
                                      .launchDate = 110.0});
    packaged.tree.pages = {{7, "https://www.douyin.com/"}};
    EXPECT_EQ(packaged.listing(), packaged.inner.running);

    WebApplicationsFixture untrusted;
    untrusted.tree.pages = {{7, "https://www.douyin.com/"}};
    untrusted.tree.trusted = false;
    EXPECT_EQ(untrusted.listing(), untrusted.inner.running);
}

}  // namespace
