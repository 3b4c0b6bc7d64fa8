// The browser showing the short-video player's page, listed as the player in its own place.
#include <gtest/gtest.h>

#include <map>

#include "Orvantis/Adapters/DouyinAXIssue.hpp"
#include "Orvantis/Adapters/DouyinWebApplications.hpp"
#include "Platform/Simulated/ScriptedAccessibilityTree.hpp"
#include "Platform/Simulated/SimulatedDesktopApplications.hpp"

namespace {

using namespace orvanta;

// Two ordinary processes, neither of them the player. Launch dates are ten times the pid, the same
// rule as the callback in listing(), so both sources give 70.0 for pid 7.
struct WebApplicationsFixture {
    WebApplicationsFixture() {
        inner.running = {
            {.processIdentifier = 7, .bundleIdentifier = "firefox-esr", .launchDate = 70.0},
            {.processIdentifier = 9, .bundleIdentifier = "org.example.Music", .launchDate = 90.0},
        };
    }
    std::vector<platform::RunningApplication> listing() {
        // Built anew for each listing, so a test can change inner or tree between two calls
        // without meeting remembered results.
        const DouyinWebApplications applications(inner, tree, DouyinPageHosts{},
                                                 [](std::int32_t pid) { return std::optional(pid * 10.0); });
        return applications.runningApplications();
    }
    // The listing without the accessibility marks, to compare with the inner one.
    std::vector<platform::RunningApplication> unmarkedListing() {
        auto applications = listing();
        for (auto& application : applications) application.accessibilityRegistered.reset();
        return applications;
    }
    platform::SimulatedDesktopApplications inner;
    platform::ScriptedAccessibilityTree tree;
};

TEST(DouyinWebApplications, TheBrowserShowingThePlayersPageIsListedOnlyAsThePlayer) {
    WebApplicationsFixture fixture;
    // Pages are keyed by pid: process 7, the browser, shows the player's page.
    fixture.tree.pages = {{7, "https://www.douyin.com/video/123"}};
    const auto applications = fixture.listing();
    // Still two entries for two processes: the browser is replaced by the player, not listed
    // beside it. The untouched process comes first and the player's entry follows.
    ASSERT_EQ(applications.size(), 2u);
    EXPECT_EQ(applications[0].bundleIdentifier, "org.example.Music");
    EXPECT_EQ(applications[1].processIdentifier, 7);
    EXPECT_EQ(applications[1].bundleIdentifier, douyinBundleIdentifier);
    EXPECT_EQ(applications[1].launchDate, 70.0) << "the browser's own start";
}

TEST(DouyinWebApplications, OtherPagesAndAnInstalledPlayerLeaveTheBrowserAsItIs) {
    WebApplicationsFixture elsewhere;
    // The path is the same as on the player's page and only the host differs, so it is the host
    // that decides.
    elsewhere.tree.pages = {{7, "https://www.example.com/video/123"}};
    EXPECT_EQ(elsewhere.unmarkedListing(), elsewhere.inner.running);

    // The player's own app runs: it is the player, and the browser stays a browser.
    WebApplicationsFixture packaged;
    packaged.inner.running.push_back({.processIdentifier = 11,
                                      .bundleIdentifier = std::string(douyinBundleIdentifier),
                                      .launchDate = 110.0});
    packaged.tree.pages = {{7, "https://www.douyin.com/"}};
    EXPECT_EQ(packaged.unmarkedListing(), packaged.inner.running);

    WebApplicationsFixture untrusted;
    untrusted.tree.pages = {{7, "https://www.douyin.com/"}};
    untrusted.tree.trusted = false;
    // Compared with the marks left in: without trust no mark is set, so the entries must equal the
    // inner ones in full.
    EXPECT_EQ(untrusted.listing(), untrusted.inner.running);
}

// Each listed process says whether it is on the accessibility bus, the player's page included;
// without a reachable bus nothing is looked up. The player's own app running changes nothing.
TEST(DouyinWebApplications, MarksEachProcessWithItsAccessibilityRegistration) {
    WebApplicationsFixture fixture;
    fixture.inner.running.push_back(
        {.processIdentifier = 12, .bundleIdentifier = "chromium", .launchDate = 120.0});
    fixture.tree.applications = {{9, {}}};
    fixture.tree.pages = {{7, "https://www.douyin.com/video/123"}};
    using Marks = std::map<std::int32_t, std::optional<bool>>;
    // Collects the marks by pid, so the order of the listing, which changes when the browser is
    // replaced, plays no part in the comparison.
    const auto marks = [&] {
        Marks found;
        for (const auto& application : fixture.listing())
            found[application.processIdentifier] = application.accessibilityRegistered;
        return found;
    };
    // Process 7 counts as registered through its page, 9 through its entry in tree.applications,
    // and 12 has neither.
    EXPECT_EQ(marks(), (Marks{{7, true}, {9, true}, {12, false}}));

    fixture.inner.running.push_back({.processIdentifier = 11,
                                     .bundleIdentifier = std::string(douyinBundleIdentifier),
                                     .launchDate = 110.0});
    // With the player's own app running, the page no longer speaks for process 7. It has no entry
    // in tree.applications, so its mark turns from true to false, and 11 is false for the same
    // reason.
    EXPECT_EQ(marks(), (Marks{{7, false}, {9, true}, {11, false}, {12, false}}));

    fixture.tree.trusted = false;
    // An unset mark means that the answer is unknown, which must stay distinct from false, a
    // process looked up and not found.
    EXPECT_EQ(marks(), (Marks{{7, std::nullopt}, {9, std::nullopt}, {11, std::nullopt}, {12, std::nullopt}}));
}

}  // namespace
