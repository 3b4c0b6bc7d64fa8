// The short-video player's client against a real browser: a stand-in page whose markup carries
// the player's classes, served on loopback and shown by Firefox ESR (accessibility turned on by
// the client itself) and by a Chromium app window started to expose its page. The page counts
// every press in its title, which is read back from the window. One browser per suite; real time.
//
// A browser sharing a loaded machine with sanitised builds answers one accessibility question in
// 50-150 ms, and one read of an element is several questions: at the product's limits (0.12 s per
// call, 2.5 s per operation) the answer depends on the machine's load, not on the client. These
// tests give each call and each operation room enough that only a fault fails them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <thread>

#include "Orvantis/Adapters/DouyinAccessibilityWorker.hpp"
#include "Orvantis/Adapters/DouyinWebApplications.hpp"
#include "Orvantis/Media/MediaSessionFixture.hpp"
#include "Platform/Linux/AtspiAccessibilityTree.hpp"
#include "Platform/Linux/EwmhWindowSystem.hpp"
#include "Platform/Linux/MprisDesktopApplications.hpp"
#include "Platform/Linux/WindowedDesktopApplications.hpp"
#include "Platform/Linux/XTestKeyEventPoster.hpp"
#include "Support/PollUntil.hpp"
#include "Support/Rig.hpp"

namespace {

using namespace orvanta;
using namespace std::chrono_literals;

const DouyinPageHosts standInHosts{{"127.0.0.1"}, true};
constexpr double rigCallTimeout = 2.0;
constexpr double rigOperationBudget = 30.0;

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
                        [] { return wallTime(); }, rigCallTimeout},
            .sleep =
                [](int milliseconds) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
                    return true;
                },
            .hosts = standInHosts,
            .operationBudget = rigOperationBudget,
        });
    }

    static double uptime() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    static double wallTime() {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }

    DouyinMediaTarget target() const { return {pid, processes->processStart(pid).value_or(0)}; }

    // Inspects until the inspection shows `issue`: a browser asked to expose itself takes a
    // moment to register and to build its page's tree, and a click takes a moment to move focus.
    DouyinPlaybackInspection inspectUntil(std::optional<DouyinAXIssue> issue) {
        DouyinPlaybackInspection inspection;
        testsupport::pollUntil([&] {
            inspection = worker->inspect(target(), rigOperationBudget);
            return inspection.issue == issue;
        });
        return inspection;
    }

    // The first object of `role` below `roots`, breadth first.
    std::optional<std::pair<platform::AccessibleObject, platform::AccessibleRecord>> find(
        std::deque<platform::AccessibleObject> queue, const std::string& role) {
        for (int visited = 0; !queue.empty() && visited < 3000; ++visited) {
            const auto object = queue.front();
            queue.pop_front();
            const auto record = tree->attributes(object, 5);
            if (record && record->role == role) return std::pair(object, *record);
            const auto count = tree->childCount(object, 5);
            if (!count || *count <= 0) continue;
            if (const auto children = tree->children(object, *count, 5))
                queue.insert(queue.end(), children->begin(), children->end());
        }
        return std::nullopt;
    }

    // The screen frame of the first object of `role` on the page the window shows (not in the
    // browser's own chrome around it), found as a screen reader finds it.
    std::optional<platform::AccessibleFrame> frameOnPage(const std::string& role) {
        const auto application = platform::AccessibleObject::ofApplication(pid);
        auto window = tree->relative(application, platform::AccessibleRelative::focusedWindow, 5);
        if (!window) window = tree->relative(application, platform::AccessibleRelative::mainWindow, 5);
        if (!window) return std::nullopt;
        std::deque<platform::AccessibleObject> roots{*window};
        if (const auto shown = tree->shownDocuments(*window, 5); shown && *shown)
            roots.assign((*shown)->begin(), (*shown)->end());
        const auto page = find(roots, "AXWebArea");
        if (!page) return std::nullopt;
        const auto found = find({page->first}, role);
        if (!found) return std::nullopt;
        return found->second.frame;
    }

    // A pointer click on the rig's screen, as a user makes it.
    void clickAt(double x, double y) {
        const auto command = "DISPLAY=" + rig.value("DISPLAY") + " xdotool mousemove " +
                             std::to_string(int(x)) + " " + std::to_string(int(y)) + " click 1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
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
        return testsupport::pollUntil([&] { return title().find(text) != std::string::npos; },
                                      std::chrono::seconds(3));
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

// Whether the listing names the browser as the player, asked until it does (at most `limit`).
bool listedAsThePlayer(BrowserDesktop& desktop, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        for (const auto& application : desktop.applications->runningApplications()) {
            if (application.bundleIdentifier == douyinBundleIdentifier &&
                application.processIdentifier == desktop.pid) {
                return true;
            }
        }
        std::this_thread::sleep_for(250ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Presses and refusals that hold for every browser family.
void drivesThePlayer(BrowserDesktop& desktop) {
    const auto inspection = desktop.inspectUntil(std::nullopt);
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
    // The page's tree follows its title a moment later.
    EXPECT_TRUE(testsupport::pollUntil([&] {
        return desktop.worker->inspect(target, rigOperationBudget).state == MediaPlaybackState::paused;
    })) << "read back from the page";
    EXPECT_EQ(desktop.worker->control(MediaAction::pause, target, enabled).kind,
              YoukuControlResult::Kind::sent)
        << "already paused";
    EXPECT_TRUE(desktop.titleShows("toggle=1 ")) << "nothing pressed: " << desktop.title();

    // With the keyboard in the page's text field, a press could end up typed there: nothing is
    // pressed until the focus leaves it.
    const auto field = desktop.frameOnPage("AXTextField");
    ASSERT_TRUE(field) << "the page's text field is not exposed";
    desktop.clickAt(field->x + field->width / 2, field->y + field->height / 2);
    EXPECT_EQ(desktop.inspectUntil(DouyinAXIssue::editableFocus).issue, DouyinAXIssue::editableFocus);
    EXPECT_EQ(desktop.worker->control(MediaAction::toggle, target, enabled),
              YoukuControlResult::rejected("MEDIA_DIAGNOSTIC:editableFocus"));
    EXPECT_EQ(desktop.worker->control(MediaAction::next, target, enabled),
              YoukuControlResult::rejected("MEDIA_DIAGNOSTIC:editableFocus"));
    // A click on the next control, made after the refusals, reaches the page after anything they
    // could have pressed: once it shows, the counts say whether they pressed anything.
    desktop.clickAt(field->x - 20 + 600 + 24, field->y - 10 + 200 + 24);
    EXPECT_TRUE(desktop.titleShows("next=2")) << desktop.title();
    EXPECT_NE(desktop.title().find("toggle=1 previous=1 next=2"), std::string::npos) << desktop.title();

    // The browser is listed as the player while it shows the page.
    EXPECT_TRUE(listedAsThePlayer(desktop, 0s));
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

// The session starts with accessibility off, and Firefox exposes no page before it is on: the
// listing turns it on itself while remote control is on, before it looks for pages. Runs first in
// its suite, on the fresh session.
TEST_F(FirefoxPlayerRigTest, AFreshSessionListsThePageOnceRemoteControlIsOn) {
    bool remoteControl = false;
    desktop->applications->turnAccessibilityOnWhile([&] { return remoteControl; });
    EXPECT_FALSE(listedAsThePlayer(*desktop, 2s)) << "remote control off: accessibility stays as it is";
    remoteControl = true;
    EXPECT_TRUE(listedAsThePlayer(*desktop, 30s));
    desktop->applications->turnAccessibilityOnWhile({});
}

// Firefox exposes its page only once the client has turned accessibility on.
TEST_F(FirefoxPlayerRigTest, TurnsAccessibilityOnAndDrivesThePlayer) {
    drivesThePlayer(*desktop);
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

// Chromium started as a user starts it, without --force-renderer-accessibility, in a session
// whose accessibility was on when it started: it builds its page's tree once asked, so it is
// listed every time and driven like the others.
class PlainChromiumPlayerRigTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { desktop = new BrowserDesktop("chromium-plain"); }
    static void TearDownTestSuite() {
        delete desktop;
        desktop = nullptr;
    }
    void SetUp() override { ORVANTA_REQUIRE_RIG(desktop->rig); }
    static inline BrowserDesktop* desktop = nullptr;
};

TEST_F(PlainChromiumPlayerRigTest, IsListedAndDrivesThePlayer) {
    EXPECT_TRUE(listedAsThePlayer(*desktop, 10s));
    drivesThePlayer(*desktop);
}

// The media status as the product makes it over this desktop: the running applications listed
// as the product lists them (session-bus players, windows and accessibility registrations named
// by the rig's desktop entries, web players), on a loop of its own.
class DesktopMediaStatus {
public:
    explicit DesktopMediaStatus(BrowserDesktop& desktop)
        : windowed_(
              *desktop.processes, *desktop.windows, *desktop.tree,
              platform::ProcessDesktopEntries::Options{.dataFolders = {desktop.rig.value("ENTRIES_FOLDER")}},
              [&desktop](std::int32_t pid) { return desktop.processes->processStart(pid); }),
          listing_(windowed_, *desktop.tree, standInHosts,
                   [&desktop](std::int32_t pid) { return desktop.processes->processStart(pid); }),
          controller_(MediaSessionController::Collaborators{
              .clock = loop_.clock,
              .system = system_,
              .systemRoutes = routes_,
              .applications = listing_,
              .windows = *desktop.windows,
              .permissions = permissions_,
              .queue = queue_,
              .configurationRemoteControlEnabled = [] { return true; },
              .douyin = std::make_unique<DouyinMediaClient>(
                  loop_.loop, std::make_unique<mediatest::LoopQueue>(loop_.loop),
                  std::make_unique<DouyinAccessibilityWorker>(DouyinAccessibilityWorker::Collaborators{
                      .desktop = {*desktop.tree, listing_, *desktop.windows, *desktop.keys,
                                  [this] { return loop_.clock.uptime(); },
                                  [this] { return loop_.clock.wallTime(); }, rigCallTimeout},
                      .sleep = [](int) { return true; },
                      .hosts = standInHosts,
                      .operationBudget = rigOperationBudget,
                  })),
          }) {
        // Remote control is on: the listing turns the session's accessibility on first.
        listing_.turnAccessibilityOnWhile([] { return true; });
    }

    MediaSnapshot status() {
        CommandMessage message;
        message.action = "media_status";
        message.value = R"({"selection":{"allowYoukuForeground":false},"selectionID":")" +
                        std::string(mediatest::selectionA) + "\"}";
        message.deviceId = "phone-a";
        message.messageId = "msg-0001";
        std::optional<CommandResult> answer;
        controller_.handleMediaCommand(
            message, base::Uuid::random(), [] { return true; }, loop_.clock.uptime(),
            [&](CommandResult result) { answer = std::move(result); });
        for (int turns = 0; turns < 3000 && !answer; ++turns) loop_.advance(0.01);
        EXPECT_TRUE(answer && answer->ok) << "no answer";
        return answer && answer->data && answer->data->media ? *answer->data->media : MediaSnapshot{};
    }

private:
    testsupport::VirtualLoop loop_;
    mediatest::LoopQueue queue_{loop_.loop};
    mediatest::ScriptedSystemSession system_;
    mediatest::RecordingSystemRoutes routes_;
    platform::SimulatedPermissions permissions_;
    platform::WindowedDesktopApplications windowed_;
    DouyinWebApplications listing_;
    MediaSessionController controller_;
};

// Chromium started before the session's accessibility was on never registers, however long it
// runs after: its page is never listed, and the status says accessibility is required on the
// browser's own source, every time it is asked.
class LateChromiumPlayerRigTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { desktop = new BrowserDesktop("chromium-late"); }
    static void TearDownTestSuite() {
        delete desktop;
        desktop = nullptr;
    }
    void SetUp() override { ORVANTA_REQUIRE_RIG(desktop->rig); }
    static inline BrowserDesktop* desktop = nullptr;
};

TEST_F(LateChromiumPlayerRigTest, TheStatusSaysAccessibilityIsRequiredUntilTheBrowserRestarts) {
    DesktopMediaStatus media(*desktop);
    // The rig is ready once the browser's window can be seen, but on a loaded machine the first
    // status may come before the browser is listed at all: the asks start once it is.
    const auto listsTheBrowser = [](const MediaSnapshot& snapshot) {
        return std::ranges::any_of(snapshot.sources, [](const MediaSource& source) {
            return source.bundleIdentifier == "chromium";
        });
    };
    ASSERT_TRUE(testsupport::pollUntil([&] { return listsTheBrowser(media.status()); },
                                       std::chrono::seconds(20), std::chrono::milliseconds(200)))
        << "the browser was never listed";
    for (int asked = 0; asked < 4; ++asked) {
        SCOPED_TRACE(asked);
        const auto snapshot = media.status();
        const MediaSource* browser = nullptr;
        for (const auto& source : snapshot.sources) {
            EXPECT_NE(source.bundleIdentifier, douyinBundleIdentifier) << "its page cannot be read";
            if (source.bundleIdentifier == "chromium") browser = &source;
        }
        ASSERT_TRUE(browser) << "no source for the browser";
        EXPECT_TRUE(browser->id.starts_with("chromium:" + std::to_string(desktop->pid) + ":")) << browser->id;
        EXPECT_EQ(browser->availability, MediaControlAvailability::permissionRequired);
        EXPECT_EQ(browser->diagnostic, MediaDiagnostic::accessibilityPermission);
    }
}

}  // namespace
