// A player that has no presence on the session bus, found for real: a GTK window started as the
// desktop starts an application from its entry, under Xvfb + openbox with the accessibility bus
// (atspi-session.sh), listed through the window manager's client list, through the accessibility
// registry, or both, and named by its process's desktop entry.
#include <gtest/gtest.h>

#include <fstream>

#include "Platform/Linux/AtspiAccessibilityTree.hpp"
#include "Platform/Linux/EwmhWindowSystem.hpp"
#include "Platform/Linux/MprisDesktopApplications.hpp"
#include "Platform/Linux/WindowedDesktopApplications.hpp"
#include "Platform/Simulated/SimulatedDesktopApplications.hpp"
#include "Support/Rig.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

// The entry lives in the test's own data folder; the rig starts its window "from" it.
struct InstalledPlayer {
    InstalledPlayer() {
        std::filesystem::create_directories(entry.parent_path());
        std::ofstream(entry)
            << "[Desktop Entry]\nType=Application\nName=Douyin\nExec=/opt/douyin/douyin %U\n";
    }
    testsupport::TemporaryDirectory data;
    std::filesystem::path entry = data.path() / "applications/com.bytedance.douyin.desktop.desktop";
};

class WindowedDesktopApplicationsRigTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        installed = new InstalledPlayer;
        rig = new testsupport::Rig("atspi-session.sh", {installed->entry.string()});
    }
    static void TearDownTestSuite() {
        delete rig;
        delete installed;
    }
    void SetUp() override { ORVANTA_REQUIRE_RIG(*rig); }

    static inline InstalledPlayer* installed = nullptr;
    static inline testsupport::Rig* rig = nullptr;
};

TEST_F(WindowedDesktopApplicationsRigTest, FindsThePlayerByItsWindowOrItsAccessibleApplication) {
    const auto pid = std::stoi(rig->value("WINDOW_PID"));
    const platform::MprisDesktopApplications starts(platform::MprisDesktopApplications::Options{});
    const auto start = starts.processStart(pid);
    ASSERT_TRUE(start);

    platform::EwmhWindowSystem display(rig->value("DISPLAY"));
    platform::UnavailableWindowSystem noDisplay;
    platform::AtspiAccessibilityTree accessibility(platform::AtspiAccessibilityTree::Options{
        .sessionBus = rig->value("BUS_ADDRESS"), .accessibilityBus = rig->value("ATSPI_BUS_ADDRESS")});
    platform::UnreachableAccessibilityTree noAccessibility;
    struct Case {
        const char* what;
        platform::WindowSystem& windows;
        platform::AccessibilityTree& tree;
    };
    const Case cases[] = {
        {"by its client window", display, noAccessibility},
        {"by its accessible application", noDisplay, accessibility},
        {"by both, listed once", display, accessibility},
    };
    for (const auto& c : cases) {
        platform::SimulatedDesktopApplications busPlayers;
        const platform::WindowedDesktopApplications listing(
            busPlayers, c.windows, c.tree,
            platform::ProcessDesktopEntries::Options{.dataFolders = {installed->data.path()}},
            [&starts](std::int32_t process) { return starts.processStart(process); });
        int found = 0;
        for (const auto& application : listing.runningApplications()) {
            if (application.processIdentifier != pid) continue;
            ++found;
            EXPECT_EQ(application.bundleIdentifier, "com.bytedance.douyin.desktop") << c.what;
            EXPECT_EQ(application.localizedName, "Douyin") << c.what;
            EXPECT_EQ(application.launchDate, start) << c.what;
            EXPECT_FALSE(listing.isTerminated(application)) << c.what;
        }
        EXPECT_EQ(found, 1) << c.what;
    }
}

}  // namespace
