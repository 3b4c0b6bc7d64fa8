#include "MediaSessionFixture.hpp"

namespace {

using namespace mediatest;

class MediaControlRouteTest : public MediaSessionTest {
protected:
    MediaControlRouteTest() {
        applications.running = {spotify};
        system.reading = playingIn(spotify);
    }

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
    EXPECT_GE(loop.clock.uptime() - start, 0.45);
    EXPECT_EQ(system.reads.size(), 3u) << "the snapshot, the delivery and one re-read";
    for (const auto& [systemOnly, allowCached] : system.reads) EXPECT_FALSE(allowCached);
}

TEST_F(MediaControlRouteTest, UnseenEffectsAreAnsweredAsSent) {
    auto answer = control("next");
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.data->media->delivery, MediaDelivery::sent) << "next is never confirmed";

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

    const auto sentBefore = system.sent.size();
    EXPECT_EQ(control("play", R"(,"validation":{"compatibilityKey":"k","route":"background"})").error,
              "MEDIA_VALIDATION_UNAVAILABLE");
    configurationSwitch = false;
    EXPECT_EQ(control("play").error, "Remote control is disabled");
    configurationSwitch = true;

    // Another app took over the session between the snapshot and the delivery.
    system.holdReads = true;
    send("media_control", controlValue(selectionA, mediaSourceIdentifier(spotify), "play"));
    loop.advance(0.05);
    system.releaseHeld();
    loop.advance(0.05);
    ASSERT_EQ(system.held.size(), 1u) << "the delivery reads afresh";
    system.reading->bundleIdentifier = "org.videolan.vlc";
    system.holdReads = false;
    system.releaseHeld();
    EXPECT_EQ(lastAnswer().error, "MEDIA_TARGET_CHANGED");
    EXPECT_EQ(system.sent.size(), sentBefore);

    send("media_control", controlValue(selectionA, "com.spotify.client:999:1.0", "play"));
    answer = lastAnswer();
    EXPECT_EQ(answer.error, "MEDIA_TARGET_CHANGED") << "the phone's choice went away";
    EXPECT_TRUE(answer.data->media);
}

TEST_F(MediaControlRouteTest, AdapterPlayersAnswerWhyTheyCannotBeDriven) {
    const auto douyin = app(401, "com.bytedance.douyin.desktop", "Douyin");
    applications.running = {douyin};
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
    accessibility.beforeQuestion = [this](const std::string&) {
        if (!accessibility.pressed.empty()) {
            accessibility.nodes["player"].record.classList = {"xgplayer", "xgplayer-pause"};
        }
    };

    send("media_control", controlValue(selectionA, mediaSourceIdentifier(douyin), "pause"));
    const auto answer = lastAnswer();
    ASSERT_TRUE(answer.ok) << answer.error.value_or("");
    EXPECT_EQ(accessibility.pressed, std::vector<std::string>{"toggle"});
    EXPECT_EQ(answer.data->media->delivery, MediaDelivery::confirmed);
    EXPECT_EQ(answer.data->media->sources.at(0).state, MediaPlaybackState::paused);
    EXPECT_TRUE(system.sent.empty());

    configurationSwitch = false;
    send("media_control", controlValue(selectionA, mediaSourceIdentifier(douyin), "toggle"));
    EXPECT_EQ(lastAnswer().error, "Remote control is disabled");
    EXPECT_EQ(accessibility.pressed.size(), 1u);
}

}  // namespace
