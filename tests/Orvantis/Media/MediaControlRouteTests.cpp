/*
 * Sends the requests a phone would make to a media session and checks each answer against what the
 * fake system, accessibility, window and key services recorded. A command to the system session
 * takes a snapshot, reads afresh for the delivery and may read again; only an effect that is seen
 * turns the delivery from sent into confirmed. Players without a system reading are driven through
 * their page or by a key instead. The fakes keep their state between commands within a test, so
 * switches are set before a request and turned back afterwards. Delays run on the loop's virtual
 * clock, while play log lines carry real wall time.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>

#include "MediaSessionFixture.hpp"
#include "Orvantis/Adapters/SystemYoukuAccessibilityClient.hpp"
#include "Orvantis/Adapters/YoukuPlaybackLogFolderReader.hpp"
#include "Orvantis/Adapters/YoukuPlayerFixture.hpp"
#include "Orvantis/Media/MediaPlayerDiscovery.hpp"
#include "Support/FileHoldingProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

extern char** environ;

namespace {

using namespace mediatest;

// Starts each test with Spotify as the one running app and as the owner of a playing system
// session. Tests for other players replace the app list and clear the reading.
class MediaControlRouteTest : public MediaSessionTest {
protected:
    // The body can use `spotify` although it is declared last, because default member initialisers
    // run before the constructor's body.
    MediaControlRouteTest() {
        applications.running = {spotify};
        system.reading = playingIn(spotify);
    }

    // Virtual time passes before this returns, so the answer already includes any re-read. `extra`
    // is raw JSON placed after the action and must bring its own leading comma.
    CommandResult control(const std::string& action, const std::string& extra = "") {
        send("media_control", controlValue(selectionA, mediaSourceIdentifier(spotify), action, extra));
        return lastAnswer();
    }

    const platform::RunningApplication spotify = app(300, "com.spotify.client", "Spotify");
};

TEST_F(MediaControlRouteTest, ToggleIsConfirmedByTheFirstReread) {
    const double start = loop.clock.uptime();
    const auto answer = control("toggle");
    ASSERT_TRUE(answer.ok) << answer.error.value_or("");
    EXPECT_EQ(system.sent, std::vector<MediaAction>{MediaAction::toggle});
    EXPECT_EQ(answer.data->media->delivery, MediaDelivery::confirmed);
    EXPECT_EQ(answer.data->media->sources.at(0).state, MediaPlaybackState::paused);
    // The clock is virtual, so this measures the wait the code asked for before the re-read, not
    // the speed of the test.
    EXPECT_GE(loop.clock.uptime() - start, 0.45);
    EXPECT_EQ(system.reads.size(), 3u) << "the snapshot, the delivery and one re-read";
    // A cached reading could still show the state from before the toggle, so none of the three
    // reads may accept one.
    for (const auto& [systemOnly, allowCached] : system.reads) EXPECT_FALSE(allowCached);
}

TEST_F(MediaControlRouteTest, UnseenEffectsAreAnsweredAsSent) {
    auto answer = control("next");
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.data->media->delivery, MediaDelivery::sent) << "next is never confirmed";

    // The command is accepted but the reading goes on saying playing. That is not an error: the
    // answer stays ok and only the confirmation is missing.
    system.sendsTakeEffect = false;
    answer = control("pause");
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.data->media->delivery, MediaDelivery::sent);
}

TEST_F(MediaControlRouteTest, RefusalsCarryTheSnapshot) {
    system.sendSucceeds = false;
    auto answer = control("play");
    EXPECT_EQ(answer.error, "MEDIA_SEND_FAILED");
    ASSERT_TRUE(answer.data->media);
    system.sendSucceeds = true;

    // Counted after the failed play, so it does not matter whether that attempt was recorded. The
    // refusals up to the comparison below must leave this count unchanged.
    const auto sentBefore = system.sent.size();
    EXPECT_EQ(control("play", R"(,"validation":{"compatibilityKey":"k","route":"background"})").error,
              "MEDIA_VALIDATION_UNAVAILABLE");
    configurationSwitch = false;
    EXPECT_EQ(control("play").error, "Remote control is disabled");
    configurationSwitch = true;

    // Another app took over the session between the snapshot and the delivery.
    system.holdReads = true;
    // With reads held, the first release lets the snapshot finish and the delivery's own read is
    // then the single one held. The owner is changed at that point, so the snapshot still names
    // Spotify while the delivery finds another app.
    send("media_control", controlValue(selectionA, mediaSourceIdentifier(spotify), "play"));
    loop.advance(0.05);
    system.releaseHeld();
    loop.advance(0.05);
    ASSERT_EQ(system.held.size(), 1u) << "the delivery reads afresh";
    system.reading->bundleIdentifier = "org.videolan.vlc";
    // Turned off before the release so that reads started from then on answer without waiting for
    // another one.
    system.holdReads = false;
    system.releaseHeld();
    EXPECT_EQ(lastAnswer().error, "MEDIA_TARGET_CHANGED");
    EXPECT_EQ(system.sent.size(), sentBefore);

    // Same bundle as the running Spotify, but with 999 where that app was made with 300. The
    // bundle alone does not select a source, so the command is refused instead of going to the
    // running process.
    send("media_control", controlValue(selectionA, "com.spotify.client:999:1.0", "play"));
    answer = lastAnswer();
    EXPECT_EQ(answer.error, "MEDIA_TARGET_CHANGED") << "the phone's choice went away";
    EXPECT_TRUE(answer.data->media);
}

TEST_F(MediaControlRouteTest, AdapterPlayersAnswerWhyTheyCannotBeDriven) {
    const auto douyin = app(401, "com.bytedance.douyin.desktop", "Douyin");
    applications.running = {douyin};
    // Without a system reading the player can only be reached through its adapter. Accessibility
    // is not granted in this test, which is the reason the answer reports.
    system.reading.reset();
    send("media_control", controlValue(selectionA, mediaSourceIdentifier(douyin), "toggle"));
    EXPECT_EQ(lastAnswer().error, "MEDIA_DIAGNOSTIC:accessibilityPermission");
    EXPECT_TRUE(system.sent.empty());
}

TEST_F(MediaControlRouteTest, APhonePausesTheShortVideoPlayerThroughItsPage) {
    const auto douyin = app(401, "com.bytedance.douyin.desktop", "Douyin");
    applications.running = {douyin};
    system.reading.reset();
    // The player's page as its window shows it; pressing the toggle pauses the video.
    const auto node = [&](const std::string& path, const std::string& role, std::vector<std::string> classes,
                          platform::AccessibleFrame frame, std::vector<std::string> children) {
        // The path is both the key in the node table and the name by which a parent lists its
        // child. An empty `classes` leaves the class list unset, which differs from setting an
        // empty list.
        auto& added = accessibility.nodes[path];
        added.record.role = role;
        if (!classes.empty()) added.record.classList = std::move(classes);
        added.record.frame = frame;
        added.children = std::move(children);
        added.owner = 401;
    };
    node("win", "AXWindow", {}, {0, 0, 1200, 800}, {"page"});
    node("page", "AXWebArea", {}, {0, 0, 1200, 800}, {"player"});
    accessibility.nodes["page"].record.url = "https://www.douyin.com/";
    node("player", "AXGroup", {"xgplayer", "xgplayer-playing"}, {0, 0, 800, 450}, {"toggle"});
    node("toggle", "AXButton", {"xgplayer-play"}, {10, 400, 30, 30}, {});
    accessibility.nodes["toggle"].actions = {"AXPress"};
    accessibility.applications[401] = {.focusedWindow = "win", .mainWindow = "win"};
    accessibility.trusted = true;
    // Runs ahead of the questions put to the page, so the first look after the press already finds
    // the paused class. Before a press the player keeps its playing class.
    accessibility.beforeQuestion = [this](const std::string&) {
        if (!accessibility.pressed.empty()) {
            accessibility.nodes["player"].record.classList = {"xgplayer", "xgplayer-pause"};
        }
    };

    send("media_control", controlValue(selectionA, mediaSourceIdentifier(douyin), "pause"));
    const auto answer = lastAnswer();
    ASSERT_TRUE(answer.ok) << answer.error.value_or("");
    // Exactly one press: the same button toggles, so a second one would ask for the opposite
    // state.
    EXPECT_EQ(accessibility.pressed, std::vector<std::string>{"toggle"});
    EXPECT_EQ(answer.data->media->delivery, MediaDelivery::confirmed);
    EXPECT_EQ(answer.data->media->sources.at(0).state, MediaPlaybackState::paused);
    EXPECT_TRUE(system.sent.empty());

    // The switch covers the page route too. The press count stays at the one from the earlier
    // pause.
    configurationSwitch = false;
    send("media_control", controlValue(selectionA, mediaSourceIdentifier(douyin), "toggle"));
    EXPECT_EQ(lastAnswer().error, "Remote control is disabled");
    EXPECT_EQ(accessibility.pressed.size(), 1u);
}

// Log lines are dated in wall time, so the virtual loop clock cannot be used for them.
double routeWallNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A state line of the video player's play log, `later` seconds from now: its time is written to
// the millisecond, so a line meant to follow a moment is dated a little after it.
std::string routeLogLine(std::string_view state, double later = 0) {
    const double at = routeWallNow() + later;
    // Splits the time into whole seconds for the calendar fields and a fraction for the
    // milliseconds. A fraction of 0.25 gives "250"; the fraction is cut, not rounded, so a stamp
    // can lie up to a millisecond before its moment, and 999 caps it at three digits.
    auto whole = static_cast<std::time_t>(std::floor(at));
    std::tm fields{};
    localtime_r(&whole, &fields);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &fields);
    char milliseconds[8];
    std::snprintf(milliseconds, sizeof milliseconds, "%03d", std::min(999, int((at - double(whole)) * 1000)));
    return "[" + std::string(stamp) + ":" + milliseconds + "]:tlog:[Q29=+7+0xff][" + std::string(state) +
           "] p\n";
}

TEST_F(MediaControlRouteTest, APhonesToggleOfTheVideoPlayerIsConfirmedByItsPlayLog) {
    // The player: a process that holds its play log open for writing, and its page.
    testsupport::TemporaryDirectory home;
    const auto folder = home.path() / "Library" / "Containers" / "优酷" / "PlayLog";
    std::filesystem::create_directories(folder);
    const auto log = folder / "com.youku.mac 2024-05-01--12-30-45-123.log";
    // The temporary stream closes at the end of the statement, so the line is in the file before
    // the holding process opens it.
    std::ofstream(log) << routeLogLine("STATE_VIDEO_STARTED");
    const testsupport::FileHoldingProcess holder({{log, O_WRONLY | O_APPEND}});
    const pid_t pid = holder.pid();
    ASSERT_GT(pid, 0);
    // Uses the pid of the process that really has the log open, and a launch time 60 seconds back
    // so that the started line falls after the launch.
    const auto youku = app(pid, "com.youku.mac", "优酷", routeWallNow() - 60);
    applications.running = {youku};
    system.reading.reset();
    windows.windows[9] = {.pid = pid};
    windows.active = 9;
    youkutest::YoukuPlayerPage page(pid);
    accessibility.nodes = page.tree.nodes;
    accessibility.applications = page.tree.applications;
    accessibility.trusted = true;
    // The player pauses on the Space key and writes so into its log.
    keys.onPress = [&](platform::NamedKey key) {
        if (key == platform::NamedKey::space)
            std::ofstream(log, std::ios::app) << routeLogLine("STATE_VIDEO_PAUSED", 0.005);
    };
    YoukuPlaybackAccess access(platform::UserDefaults::memory());
    // Built first because the reader takes a reference to it. Moving the owning pointer into the
    // controller later does not move the object, so that reference stays valid.
    auto client = std::make_unique<SystemYoukuAccessibilityClient>(
        loop.loop, std::make_unique<LoopQueue>(loop.loop),
        DouyinDesktop{accessibility, applications, windows, keys, [this] { return loop.clock.uptime(); },
                      routeWallNow});
    auto reader = std::make_unique<YoukuPlaybackLogFolderReader>(YoukuPlaybackLogFolderReader::Collaborators{
        .loop = loop.loop,
        .access = access,
        .applications = applications,
        .client = *client,
        .wallTime = routeWallNow,
        .queue = std::make_unique<LoopQueue>(loop.loop),
        .defaultFolder = [folder] { return folder; },
    });
    // Destroyed before the replacement is built. Assignment alone would construct the new
    // controller while the old one still existed on the same fakes.
    controller.reset();
    controller = std::make_unique<MediaSessionController>(MediaSessionController::Collaborators{
        .clock = loop.clock,
        .system = system,
        .systemRoutes = routes,
        .applications = applications,
        .windows = windows,
        .permissions = permissions,
        .queue = queue,
        .configurationRemoteControlEnabled = [this] { return configurationSwitch; },
        .youku = std::move(client),
        .youkuLog = std::move(reader),
    });

    // The phone looks at the player twice (the reader wants to see a window twice), then toggles.
    const auto id = mediaSourceIdentifier(youku);
    for (int look = 0; look < 2; ++look) {
        send("media_status",
             statusValue(selectionA, R"({"allowYoukuForeground":false,"sourceID":")" + id + "\"}"));
        const auto answer = lastAnswer();
        ASSERT_TRUE(answer.ok) << answer.error.value_or("");
    }
    send("media_control", controlValue(selectionA, id, "toggle"));
    const auto answer = lastAnswer();
    ASSERT_TRUE(answer.ok) << answer.error.value_or("");
    // One Space and no other key: the player is already in the active window.
    EXPECT_EQ(keys.events(), std::vector<platform::RecordingKeyEvents::Event>{platform::NamedKey::space});
    ASSERT_TRUE(answer.data && answer.data->media);
    EXPECT_EQ(answer.data->media->delivery, MediaDelivery::confirmed);
    const auto* source = find(*answer.data->media, id);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->state, MediaPlaybackState::paused);
}

}  // namespace
