// The video player's client against a real browser: a stand-in page with the player's ids and
// classes, its advertisement layer and its episode list, served on loopback and shown by a
// Chromium app window and by Firefox ESR. The client finds the page through the same settings,
// accessibility bus and key poster as the application; the page counts every key and press in a
// paragraph that the test reads back through the accessibility bus. One browser per suite; real
// time on a real main loop.
//
// A browser sharing a loaded machine with sanitised builds answers one accessibility question in
// 50-150 ms and one read of an element is several questions: at the product's limits (0.2 s per
// call, 1.5 s per request) the answer depends on the machine's load, not on the client. These
// tests give each call and each request room enough that only a fault fails them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <thread>

#include "Base/BackgroundQueue.hpp"
#include "Base/MainLoop.hpp"
#include "Orvantis/Adapters/SystemYoukuAccessibilityClient.hpp"
#include "Orvantis/Adapters/YoukuWebSettings.hpp"
#include "Platform/Linux/AtspiAccessibilityTree.hpp"
#include "Platform/Linux/EwmhWindowSystem.hpp"
#include "Platform/Linux/MprisDesktopApplications.hpp"
#include "Platform/Linux/XTestKeyEventPoster.hpp"
#include "Support/LoopTurning.hpp"
#include "Support/PollUntil.hpp"
#include "Support/Rig.hpp"

namespace {

using namespace orvanta;
using namespace std::chrono_literals;

constexpr YoukuAXTimeLimits youkuRigLimits{.requestBudget = 30.0, .callTimeout = 2.0};
const std::string youkuRigThirdEpisode = "远山 第3集-远山-视频在线观看-优酷";
const std::string youkuRigFourthEpisode = "远山 第4集-远山-视频在线观看-优酷";

double youkuRigUptime() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
double youkuRigWallTime() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One browser on the stand-in page, with everything the client needs to reach it.
struct YoukuBrowserDesktop {
    explicit YoukuBrowserDesktop(const std::string& browser)
        : rig("web-player.sh", {browser, "youku"}, std::chrono::seconds(60)) {
        if (!rig.ready()) return;
        // The settings a stand-in page needs: its loopback host for the page and for the links.
        settings = YoukuWebSettings::fromSettings("127.0.0.1", "127.0.0.1");
        tree = std::make_unique<platform::AtspiAccessibilityTree>(platform::AtspiAccessibilityTree::Options{
            .sessionBus = rig.value("BUS_ADDRESS"), .accessibilityBus = rig.value("ATSPI_BUS_ADDRESS")});
        processes = std::make_unique<platform::MprisDesktopApplications>(
            platform::MprisDesktopApplications::Options{.busAddress = rig.value("BUS_ADDRESS")});
        applications = std::make_unique<DouyinWebApplications>(
            *processes, *tree, DouyinPageHosts{},
            [this](std::int32_t pid) { return processes->processStart(pid); },
            std::vector<DouyinWebApplications::WebPlayer>{settings.webPlayer()});
        windows = std::make_unique<platform::EwmhWindowSystem>(rig.value("DISPLAY"));
        keys = std::make_unique<platform::XTestKeyEventPoster>(rig.value("DISPLAY"));
        pid = std::atoi(rig.value("BROWSER_PID").c_str());
        client = std::make_unique<SystemYoukuAccessibilityClient>(
            loop, std::make_unique<base::ThreadPoolQueue>(1),
            DouyinDesktop{*tree, *applications, *windows, *keys, youkuRigUptime, youkuRigWallTime},
            settings.videoHost, youkuRigLimits);
    }
    ~YoukuBrowserDesktop() {
        // The worker's last job may still wait for the main loop.
        testsupport::pollUntil(
            [&] {
                if (!client || !client->busy()) return true;
                loop.poll();
                return false;
            },
            2s, 5ms);
        client.reset();
    }

    // The browser as the player: what the running applications list for it while it shows the
    // player's page.
    platform::RunningApplication player() const {
        return {.processIdentifier = pid,
                .bundleIdentifier = std::string(youkuBundleIdentifier),
                .launchDate = processes->processStart(pid)};
    }
    bool listedAsPlayer() const {
        const auto listed = applications->runningApplications();
        return std::ranges::any_of(listed, [this](const platform::RunningApplication& application) {
            return application.bundleIdentifier == youkuBundleIdentifier &&
                   application.processIdentifier == pid;
        });
    }

    // Runs the main loop until `answer` is set.
    template <typename T>
    void await(const std::optional<T>& answer) {
        testsupport::turnLoopUntil(
            loop, [&] { return answer.has_value(); }, 90s, 2ms);
    }
    YoukuWindowInfo inspect(const platform::RunningApplication& application) {
        std::optional<YoukuWindowInfo> answer;
        client->inspect(application, [&](YoukuWindowInfo info) { answer = std::move(info); });
        await(answer);
        EXPECT_TRUE(answer) << "the inspection was never answered";
        return answer.value_or(YoukuWindowInfo{});
    }
    // Inspects until `done` holds for the answer: a browser takes a moment to build its page's
    // tree, and the page a moment to show the episode it moved to.
    YoukuWindowInfo inspectUntil(const platform::RunningApplication& application,
                                 const std::function<bool(const YoukuWindowInfo&)>& done) {
        YoukuWindowInfo info;
        testsupport::pollUntil(
            [&] {
                info = inspect(application);
                return done(info);
            },
            15s, 250ms);
        return info;
    }
    YoukuControlResult control(const platform::RunningApplication& application, YoukuAXAction action,
                               const std::optional<std::string>& expectedTitle, bool allowed = true) {
        std::optional<YoukuControlResult> answer;
        client->control(
            application, expectedTitle, action, [allowed] { return allowed; },
            [&](YoukuControlResult result) { answer = std::move(result); });
        await(answer);
        EXPECT_TRUE(answer) << "the control was never answered";
        return answer.value_or(YoukuControlResult::rejected("no answer"));
    }

    // The first object below the shown page whose DOM id is `identifier`, breadth first.
    std::optional<platform::AccessibleObject> onPage(const std::string& identifier) {
        const auto application = platform::AccessibleObject::ofApplication(pid);
        const auto count = tree->childCount(application, 5);
        if (!count || *count <= 0) return std::nullopt;
        const auto windows = tree->children(application, *count, 5);
        if (!windows) return std::nullopt;
        std::deque<platform::AccessibleObject> queue;
        for (const auto& window : *windows) {
            if (const auto shown = tree->shownDocuments(window, 5); shown && *shown)
                queue.insert(queue.end(), (*shown)->begin(), (*shown)->end());
        }
        for (int visited = 0; !queue.empty() && visited < 500; ++visited) {
            const auto object = queue.front();
            queue.pop_front();
            const auto record = tree->attributes(object, 5);
            if (record && record->domIdentifier == identifier) return object;
            const auto children = tree->childCount(object, 5);
            if (!children || *children <= 0) continue;
            if (const auto list = tree->children(object, *children, 5))
                queue.insert(queue.end(), list->begin(), list->end());
        }
        return std::nullopt;
    }
    // The page's count of keys and presses, as its paragraph shows it.
    std::string clicks() {
        const auto paragraph = onPage("clicks");
        if (!paragraph) return {};
        if (const auto record = tree->attributes(*paragraph, 5);
            record && record->value && !record->value->empty())
            return *record->value;
        const auto text = tree->children(*paragraph, 1, 5);
        if (!text || text->empty()) return {};
        const auto record = tree->attributes(text->front(), 5);
        return record && record->value ? *record->value : std::string{};
    }
    // The page reacts a little after the press or key was sent.
    bool clicksShow(const std::string& expected) {
        return testsupport::pollUntil([&] { return clicks() == expected; }, 5s, 100ms);
    }
    // Shows or hides the page's advertisement, with the page's own switch.
    void switchAdvertisement() {
        const auto control = onPage("ad-switch");
        ASSERT_TRUE(control) << "the page's advertisement switch is not exposed";
        ASSERT_EQ(tree->press(*control, 5), platform::AccessibilityError::success);
    }

    testsupport::Rig rig;
    YoukuWebSettings settings;
    base::MainLoop loop;
    std::unique_ptr<platform::AtspiAccessibilityTree> tree;
    std::unique_ptr<platform::MprisDesktopApplications> processes;
    std::unique_ptr<DouyinWebApplications> applications;
    std::unique_ptr<platform::EwmhWindowSystem> windows;
    std::unique_ptr<platform::XTestKeyEventPoster> keys;
    std::unique_ptr<SystemYoukuAccessibilityClient> client;
    std::int32_t pid = 0;
};

const std::vector<MediaAction> youkuRigAllActions{MediaAction::toggle, MediaAction::previous,
                                                  MediaAction::next};

// Presses, keys and refusals that hold for every browser family.
void drivesTheVideoPlayer(YoukuBrowserDesktop& desktop) {
    const auto player = desktop.player();
    ASSERT_TRUE(player.launchDate) << "the browser's start is unknown";
    auto info = desktop.inspectUntil(
        player, [](const YoukuWindowInfo& info) { return info.nativeActions == youkuRigAllActions; });
    ASSERT_EQ(info.nativeActions, youkuRigAllActions)
        << "the page never offered its controls: " << info.controlIssue.value_or("")
        << (info.diagnostic ? " (diagnostic)" : "");
    EXPECT_EQ(info.title, youkuRigThirdEpisode);
    ASSERT_EQ(desktop.clicks(), "toggle=0 previous=0 next=0 other=0");

    // Next presses the item after the playing one, and the page moves to that episode.
    EXPECT_EQ(desktop.control(player, YoukuAXAction::next, youkuRigThirdEpisode).kind,
              YoukuControlResult::Kind::sent);
    EXPECT_TRUE(desktop.clicksShow("toggle=0 previous=0 next=1 other=0")) << desktop.clicks();
    info = desktop.inspectUntil(player, [](const YoukuWindowInfo& info) {
        return info.title == youkuRigFourthEpisode && info.nativeActions == youkuRigAllActions;
    });
    EXPECT_EQ(info.title, youkuRigFourthEpisode);

    // A title the caller saw before the page moved on is another player: nothing is pressed.
    EXPECT_EQ(desktop.control(player, YoukuAXAction::previous, youkuRigThirdEpisode),
              YoukuControlResult::rejected("MEDIA_TARGET_CHANGED"));
    EXPECT_EQ(desktop.control(player, YoukuAXAction::previous, youkuRigFourthEpisode).kind,
              YoukuControlResult::Kind::sent);
    EXPECT_TRUE(desktop.clicksShow("toggle=0 previous=1 next=1 other=0")) << desktop.clicks();
    // The pressed item may hold the focus until the page has moved on.
    info = desktop.inspectUntil(player, [](const YoukuWindowInfo& info) {
        return info.title == youkuRigThirdEpisode && info.nativeActions == youkuRigAllActions;
    });
    EXPECT_EQ(info.nativeActions, youkuRigAllActions);

    // Toggle is the Space key to the player's active window; the page only shows it was typed.
    const auto toggled = desktop.control(player, YoukuAXAction::toggle, youkuRigThirdEpisode);
    EXPECT_EQ(toggled.kind, YoukuControlResult::Kind::uncertain) << toggled.code;
    EXPECT_TRUE(desktop.clicksShow("toggle=1 previous=1 next=1 other=0")) << desktop.clicks();

    // The remote-control switch turned off after locating: nothing is pressed or typed.
    EXPECT_EQ(desktop.control(player, YoukuAXAction::next, youkuRigThirdEpisode, false),
              YoukuControlResult::rejected("Remote control is disabled"));
    EXPECT_EQ(desktop.control(player, YoukuAXAction::toggle, youkuRigThirdEpisode, false),
              YoukuControlResult::rejected("Remote control is disabled"));

    // While an advertisement plays nothing is offered and nothing is pressed.
    desktop.switchAdvertisement();
    info = desktop.inspectUntil(player, [](const YoukuWindowInfo& info) {
        return info.controlIssue == std::optional<std::string>("MEDIA_YOUKU_AD_PLAYING");
    });
    EXPECT_EQ(info.controlIssue, std::optional<std::string>("MEDIA_YOUKU_AD_PLAYING"));
    EXPECT_TRUE(info.nativeActions.empty());
    EXPECT_EQ(desktop.control(player, YoukuAXAction::next, youkuRigThirdEpisode),
              YoukuControlResult::rejected("MEDIA_YOUKU_AD_PLAYING"));
    EXPECT_EQ(desktop.control(player, YoukuAXAction::toggle, youkuRigThirdEpisode),
              YoukuControlResult::rejected("MEDIA_YOUKU_AD_PLAYING"));
    desktop.switchAdvertisement();
    info = desktop.inspectUntil(
        player, [](const YoukuWindowInfo& info) { return info.nativeActions == youkuRigAllActions; });
    EXPECT_EQ(info.nativeActions, youkuRigAllActions) << "the advertisement is over";
    EXPECT_EQ(desktop.clicks(), "toggle=1 previous=1 next=1 other=0");

    // The browser is listed as the player while it shows the page.
    EXPECT_TRUE(desktop.listedAsPlayer());
}

class ChromiumVideoPlayerRigTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { desktop = new YoukuBrowserDesktop("chromium"); }
    static void TearDownTestSuite() {
        delete desktop;
        desktop = nullptr;
    }
    void SetUp() override { ORVANTA_REQUIRE_RIG(desktop->rig); }
    static inline YoukuBrowserDesktop* desktop = nullptr;
};

TEST_F(ChromiumVideoPlayerRigTest, DrivesThePlayerPageOfAnAppWindow) {
    drivesTheVideoPlayer(*desktop);
}

class FirefoxVideoPlayerRigTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { desktop = new YoukuBrowserDesktop("firefox"); }
    static void TearDownTestSuite() {
        delete desktop;
        desktop = nullptr;
    }
    void SetUp() override { ORVANTA_REQUIRE_RIG(desktop->rig); }
    static inline YoukuBrowserDesktop* desktop = nullptr;
};

// Firefox exposes its page only once the client has asked for it, and names its window after the
// page with its own name added.
TEST_F(FirefoxVideoPlayerRigTest, DrivesThePlayerPage) {
    drivesTheVideoPlayer(*desktop);
}

}  // namespace
