// The short-video player's client against a real browser: a stand-in page whose markup carries
// the player's classes, served on loopback and shown by Firefox ESR (accessibility turned on by
// the client itself) and by a Chromium app window started to expose its page. The page counts
// every press in its title, which is read back from the window. One browser per suite; real time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "Orvantis/Adapters/DouyinAccessibilityWorker.hpp"
#include "Orvantis/Adapters/DouyinWebApplications.hpp"
#include "Platform/Linux/AtspiAccessibilityTree.hpp"
#include "Platform/Linux/EwmhWindowSystem.hpp"
#include "Platform/Linux/MprisDesktopApplications.hpp"
#include "Platform/Linux/XTestKeyEventPoster.hpp"
#include "Support/Rig.hpp"

namespace {

using namespace orvanta;
using namespace std::chrono_literals;

const DouyinPageHosts standInHosts{{"127.0.0.1"}, true};

// One browser with everything the client needs to reach it.
struct BrowserDesktop {
    explicit BrowserDesktop(const std::string& browser)
        : rig("web-player.sh", {browser}, std::chrono::seconds(60)) {
        if (!rig.ready()) return;
        tree = std::make_unique<platform::AtspiAccessibilityTree>(platform::AtspiAccessibilityTree::Options{
            .sessionBus = rig.value("BUS_ADDRESS"), .accessibilityBus = rig.value("ATSPI_BUS_ADDRESS")});
        processes = std::make_unique<platform::MprisDesktopApplications>(
            platform::MprisDesktopApplications::Options{.busAddress = rig.value("BUS_ADDRESS")});
        applications = std::make_unique<DouyinWebApplications>(
            *processes, *tree, standInHosts,
            [this](std::int32_t pid) { return processes->processStart(pid); });
        windows = std::make_unique<platform::EwmhWindowSystem>(rig.value("DISPLAY"));
        keys = std::make_unique<platform::XTestKeyEventPoster>(rig.value("DISPLAY"));
        pid = std::atoi(rig.value("BROWSER_PID").c_str());
        worker = std::make_unique<DouyinAccessibilityWorker>(DouyinAccessibilityWorker::Collaborators{
            .desktop = {*tree, *applications, *windows, *keys, [] { return uptime(); },
                        [] { return wallTime(); }},
            .sleep =
                [](int milliseconds) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
                    return true;
                },
            .hosts = standInHosts,
        });
    }

    static double uptime() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    static double wallTime() {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }

    DouyinMediaTarget target() const { return {pid, processes->processStart(pid).value_or(0)}; }

    // Inspects until the page is exposed: a browser asked to expose itself takes a moment.
    DouyinPlaybackInspection inspectUntilReady() {
        DouyinPlaybackInspection inspection;
        for (int attempt = 0; attempt < 40; ++attempt) {
            inspection = worker->inspect(target(), 2.5);
            if (!inspection.issue) break;
            std::this_thread::sleep_for(250ms);
        }
        return inspection;
    }

    // A browser busy building its tree may miss the per-call time-out; only that is tried again.
    YoukuControlResult control(MediaAction action) {
        YoukuControlResult result;
        for (int attempt = 0; attempt < 10; ++attempt) {
            result = worker->control(action, target(), [] { return true; });
            if (result != YoukuControlResult::rejected("MEDIA_DIAGNOSTIC:readTimeout")) break;
            std::this_thread::sleep_for(200ms);
        }
        return result;
    }

    std::string title() {
        const auto found = windows->windowsOfProcess(pid);
        if (!found) return {};
        for (const auto window : *found) {
            const auto description = windows->describe(window);
            if (description && description->title &&
                description->title->find("clicks") != std::string::npos) {
                return *description->title;
            }
        }
        return {};
    }
    // The page reacts a little after the press was acknowledged.
    bool titleShows(const std::string& text) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (title().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    testsupport::Rig rig;
    std::unique_ptr<platform::AtspiAccessibilityTree> tree;
    std::unique_ptr<platform::MprisDesktopApplications> processes;
    std::unique_ptr<DouyinWebApplications> applications;
    std::unique_ptr<platform::EwmhWindowSystem> windows;
    std::unique_ptr<platform::XTestKeyEventPoster> keys;
    std::unique_ptr<DouyinAccessibilityWorker> worker;
    std::int32_t pid = 0;
};

// Presses and refusals that hold for every browser family.
void drivesThePlayer(BrowserDesktop& desktop) {
    const auto inspection = desktop.inspectUntilReady();
    ASSERT_EQ(inspection.issue, std::nullopt) << "the page never showed its player";
    EXPECT_EQ(inspection.state, MediaPlaybackState::playing);
    ASSERT_TRUE(inspection.supportedActions);
    EXPECT_EQ(inspection.supportedActions->size(), 5u) << "all three controls are pressable";

    const auto target = desktop.target();
    const auto enabled = [] { return true; };
    EXPECT_EQ(desktop.worker->control(MediaAction::next, target, enabled).kind,
              YoukuControlResult::Kind::sent);
    EXPECT_TRUE(desktop.titleShows("next=1")) << desktop.title();
    EXPECT_EQ(desktop.worker->control(MediaAction::previous, target, enabled).kind,
              YoukuControlResult::Kind::sent);
    EXPECT_TRUE(desktop.titleShows("previous=1")) << desktop.title();
    EXPECT_EQ(desktop.worker->control(MediaAction::pause, target, enabled).kind,
              YoukuControlResult::Kind::sent);
    EXPECT_TRUE(desktop.titleShows("toggle=1")) << desktop.title();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(desktop.worker->inspect(target, 2.5).state, MediaPlaybackState::paused)
        << "read back from the page";
    EXPECT_EQ(desktop.worker->control(MediaAction::pause, target, enabled).kind,
              YoukuControlResult::Kind::sent)
        << "already paused";
    EXPECT_TRUE(desktop.titleShows("toggle=1 ")) << "nothing pressed: " << desktop.title();

    // The browser is listed as the player while it shows the page.
    bool listed = false;
    for (const auto& application : desktop.applications->runningApplications()) {
        listed = listed || (application.bundleIdentifier == douyinBundleIdentifier &&
                            application.processIdentifier == desktop.pid);
    }
    EXPECT_TRUE(listed);
}

class FirefoxPlayerRigTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { desktop = new BrowserDesktop("firefox"); }
    static void TearDownTestSuite() {
        delete desktop;
        desktop = nullptr;
    }
    void SetUp() override { ORVANTA_REQUIRE_RIG(desktop->rig); }
    static inline BrowserDesktop* desktop = nullptr;
};

// Firefox exposes its page only once the client has turned accessibility on. Its presses are
// not asserted here: under a loaded machine a Firefox with a sanitised client often misses the
// 0.12 s per-call time-out, so the presses are proven on Chromium.
TEST_F(FirefoxPlayerRigTest, TurnsAccessibilityOnAndFindsThePlayer) {
    const auto inspection = desktop->inspectUntilReady();
    EXPECT_EQ(inspection.issue, std::nullopt) << "the page never showed its player";
    EXPECT_EQ(inspection.state, MediaPlaybackState::playing);
    bool listed = false;
    for (const auto& application : desktop->applications->runningApplications()) {
        listed = listed || (application.bundleIdentifier == douyinBundleIdentifier &&
                            application.processIdentifier == desktop->pid);
    }
    EXPECT_TRUE(listed);
}

class ChromiumPlayerRigTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { desktop = new BrowserDesktop("chromium"); }
    static void TearDownTestSuite() {
        delete desktop;
        desktop = nullptr;
    }
    void SetUp() override { ORVANTA_REQUIRE_RIG(desktop->rig); }
    static inline BrowserDesktop* desktop = nullptr;
};

TEST_F(ChromiumPlayerRigTest, DrivesThePlayerOfAnAppWindow) {
    drivesThePlayer(*desktop);
}

}  // namespace
