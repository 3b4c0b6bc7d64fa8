/*
 * Sends media_status requests to the controller and checks the snapshot it answers with. The tests
 * set the surroundings first (running applications, the system session's reading, the
 * accessibility permission), then call status(), which sends the request and returns the media
 * part of the answer. The controller lives through a whole test, so its remembered players, phone
 * sessions and icon cache carry over from one status() call to the next, and several tests depend
 * on that order.
 */
#include <fstream>

#include "Base/Base64.hpp"
#include "MediaSessionFixture.hpp"
#include "Orvantis/Media/MediaImageCodec.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace mediatest;

constexpr const char* selectionB = "0F0A1E1E-0000-4000-8000-00000000000B";

class MediaStatusSnapshotTest : public MediaSessionTest {
protected:
    // A failed answer is recorded with EXPECT because ASSERT cannot be used in a function that
    // returns a value. Without media data an empty snapshot comes back, so a caller's check on the
    // number of sources fails cleanly instead of an empty optional being read.
    MediaSnapshot status(const std::string& selection = "{\"allowYoukuForeground\":false}",
                         std::string device = "phone-a", const char* selectionID = selectionA) {
        send("media_status", statusValue(selectionID, selection), std::move(device));
        const auto answer = lastAnswer();
        EXPECT_TRUE(answer.ok) << answer.error.value_or("");
        return answer.data && answer.data->media ? *answer.data->media : MediaSnapshot{};
    }

    // The first argument is the process identifier. It becomes part of the source id, so two
    // processes of one player have different ids.
    const platform::RunningApplication spotify = app(300, "com.spotify.client", "Spotify");
    const platform::RunningApplication vlc = app(200, "org.videolan.vlc", "VLC");
};

TEST_F(MediaStatusSnapshotTest, TheSystemSessionsPlayerIsRememberedWhileItRuns) {
    // VLC runs from the start but is not offered until it owns the session further down; the
    // terminal never does and stays out of both lists.
    applications.running = {vlc, spotify, app(100, "org.gnome.Terminal")};
    system.reading = playingIn(spotify);
    auto snapshot = status();
    ASSERT_EQ(snapshot.sources.size(), 1u) << "only players that owned the session are offered";
    const auto& source = snapshot.sources[0];
    EXPECT_EQ(source.id, mediaSourceIdentifier(spotify));
    EXPECT_EQ(source.id, "com.spotify.client:300:1700000000.25");
    EXPECT_EQ(source.kind, "system");
    EXPECT_EQ(source.name, "Spotify");
    EXPECT_EQ(source.title, "Song");
    EXPECT_EQ(source.artworkData, "YXJ0");
    EXPECT_EQ(source.state, MediaPlaybackState::playing);
    EXPECT_EQ(source.actions.size(), 5u);
    EXPECT_EQ(source.availability, MediaControlAvailability::ready);
    EXPECT_EQ(source.canUseNativeMediaKeys, true);
    EXPECT_EQ(snapshot.selectedSourceID, source.id);
    EXPECT_EQ(snapshot.supportsBrowserTabs, false);

    system.reading = playingIn(vlc);
    snapshot = status();
    ASSERT_EQ(snapshot.sources.size(), 2u);
    // Spotify still runs, so it stays listed, but the session now describes VLC: nothing tells
    // Spotify's state any more, and no action can reach it.
    const auto* former = find(snapshot, mediaSourceIdentifier(spotify));
    ASSERT_TRUE(former);
    EXPECT_EQ(former->kind, "application");
    EXPECT_EQ(former->availability, MediaControlAvailability::unsupported);
    EXPECT_EQ(former->state, MediaPlaybackState::unknown);
    EXPECT_TRUE(former->actions.empty());
    EXPECT_EQ(former->controlIssue, "MEDIA_SYSTEM_SOURCE_INACTIVE");
    EXPECT_EQ(former->canSeek, false);
    EXPECT_FALSE(former->canUseNativeMediaKeys);
    EXPECT_EQ(snapshot.selectedSourceID, mediaSourceIdentifier(vlc)) << "the system source wins";

    applications.terminate(300);
    // Another request has to run after the process ends, so that the controller sees the new list
    // of applications before its memory is checked.
    status();
    EXPECT_FALSE(controller->knownBundles().contains("com.spotify.client"));
}

TEST_F(MediaStatusSnapshotTest, TwoInstancesOfOnePlayerGiveOneSource) {
    const auto second = app(150, "org.videolan.vlc", "VLC");
    // Process 200 is listed before process 150. The first answer is 200 because the session names
    // it, although 150 is lower; once the session names no process, 150 wins although it is listed
    // second.
    applications.running = {vlc, second};
    system.reading = playingIn(vlc);
    auto snapshot = status();
    ASSERT_EQ(snapshot.sources.size(), 1u);
    EXPECT_EQ(snapshot.sources[0].id, mediaSourceIdentifier(vlc)) << "the session's own process first";

    system.reading->processIdentifier.reset();
    snapshot = status();
    ASSERT_EQ(snapshot.sources.size(), 1u);
    EXPECT_EQ(snapshot.sources[0].id, mediaSourceIdentifier(second)) << "else the lowest process identifier";
    // The bundle alone still ties the source to the session, so it remains the system source
    // without a process identifier.
    EXPECT_EQ(snapshot.sources[0].kind, "system");
    EXPECT_FALSE(snapshot.sources[0].canUseNativeMediaKeys)
        << "two instances: the session's owner is unknown";
}

TEST_F(MediaStatusSnapshotTest, AMissingPlayerOrBrowserTabGetsASelectedPlaceholder) {
    applications.running = {vlc};
    // The player is not running, so the id is made from the requested bundle and the name cannot
    // come from a process. VLC is absent because it neither owns the session nor is selected.
    auto snapshot = status(R"({"allowYoukuForeground":true,"bundleIdentifier":"com.youku.mac"})");
    ASSERT_EQ(snapshot.sources.size(), 1u);
    const auto& youku = snapshot.sources[0];
    EXPECT_EQ(youku.id, "missing:com.youku.mac");
    EXPECT_EQ(youku.name, "优酷");
    EXPECT_EQ(youku.state, MediaPlaybackState::unavailable);
    EXPECT_EQ(youku.availability, MediaControlAvailability::notRunning);
    EXPECT_EQ(youku.hasDedicatedAdapter, true);
    EXPECT_FALSE(youku.appIconData);
    EXPECT_EQ(snapshot.selectedSourceID, youku.id);

    // No candidate has this id, so it is taken for a browser tab. The placeholder keeps the
    // requested id, which lets the selection still point at a listed source.
    snapshot = status(R"({"allowYoukuForeground":false,"sourceID":"tab-17"})");
    ASSERT_EQ(snapshot.sources.size(), 1u);
    EXPECT_EQ(snapshot.sources[0].id, "tab-17");
    EXPECT_EQ(snapshot.sources[0].bundleIdentifier, "google-chrome");
    EXPECT_EQ(snapshot.sources[0].name, "YouTube");
    EXPECT_EQ(snapshot.sources[0].kind, "browserTab");
    EXPECT_EQ(snapshot.sources[0].controlIssue, "MEDIA_BROWSER_UPGRADE_REQUIRED");

    snapshot = status(R"({"allowYoukuForeground":false,"bundleIdentifier":"org.videolan.vlc"})");
    ASSERT_EQ(snapshot.sources.size(), 1u) << "a selected running player is discovered, no placeholder";
    EXPECT_EQ(snapshot.selectedSourceID, mediaSourceIdentifier(vlc));
}

// Browsers and players are recognised by the names Linux desktop entries give them.
TEST_F(MediaStatusSnapshotTest, LinuxBrowsersOfferWindowChoicesAndKnownPlayersTheirWindow) {
    struct Case {
        const char* identifier;
        bool focusable;
        bool windowChoices;
    };
    const Case cases[] = {
        {"chromium", true, true},
        {"google-chrome", true, true},
        {"org.mozilla.firefox", true, true},
        {"firefox-esr", true, true},
        {"brave-browser", true, true},
        {"microsoft-edge", true, true},
        {"org.gnome.Rhythmbox3", true, false},
        {"vlc", true, false},
        {"spotify", true, false},
        {"mpv", true, false},
    };
    // All rounds share one controller. Expecting exactly one source also shows that the player of
    // the round before, no longer running, is not carried over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        const auto player = app(500, c.identifier, "Player");
        applications.running = {player};
        system.reading.reset();
        // Selected by the phone without ever owning the system session: only the table knows it.
        const auto snapshot = status(std::string(R"({"allowYoukuForeground":false,"bundleIdentifier":")") +
                                     c.identifier + "\"}");
        ASSERT_EQ(snapshot.sources.size(), 1u);
        EXPECT_EQ(snapshot.sources[0].canFocusWindow, c.focusable);
        // An absent value counts as false here, so a player may either leave the field out or deny
        // window choices.
        EXPECT_EQ(snapshot.sources[0].supportsWindowChoices.value_or(false), c.windowChoices);
    }
    // Being selected is enough to be listed, even for an unknown identifier; what it lacks is the
    // ability to have its window focused.
    applications.running = {app(501, "org.example.Unknown", "Unknown")};
    const auto unknown = status(R"({"allowYoukuForeground":false,"bundleIdentifier":"org.example.Unknown"})");
    ASSERT_EQ(unknown.sources.size(), 1u);
    EXPECT_EQ(unknown.sources[0].canFocusWindow, false);
}

TEST_F(MediaStatusSnapshotTest, AdapterPlayersAreListedButNotControllableHere) {
    // No session is set and nothing is selected: these players are listed merely because they run.
    // Youku has to stay first, since the end of the test looks it up by index 0.
    applications.running = {app(400, "com.youku.mac", "Youku"),
                            app(401, "com.bytedance.douyin.desktop", "Douyin"),
                            app(402, "com.tencent.tenvideo", "Tencent Video")};
    const auto snapshot = status();
    ASSERT_EQ(snapshot.sources.size(), 3u);
    for (const auto& source : snapshot.sources) {
        EXPECT_EQ(source.hasDedicatedAdapter, true) << source.id;
        EXPECT_TRUE(source.actions.empty()) << source.id;
        if (source.bundleIdentifier == "com.bytedance.douyin.desktop") {
            // Its page is read through accessibility, which this desktop cannot reach.
            EXPECT_EQ(source.availability, MediaControlAvailability::permissionRequired);
            EXPECT_EQ(source.diagnostic, MediaDiagnostic::accessibilityPermission);
            continue;
        }
        EXPECT_EQ(source.availability, MediaControlAvailability::unsupported) << source.id;
        EXPECT_TRUE(source.controlIssue) << source.id;
    }
    // Switching accessibility off changes Youku's answer from unsupported to permission required,
    // so the missing permission is reported ahead of the lack of control.
    permissions.setAccessibilityTrusted(false);
    const auto denied = status();
    const auto* youku = find(denied, mediaSourceIdentifier(applications.running[0]));
    ASSERT_TRUE(youku);
    EXPECT_EQ(youku->availability, MediaControlAvailability::permissionRequired);
    EXPECT_EQ(youku->diagnostic, MediaDiagnostic::accessibilityPermission);
}

// A browser that reads the accessibility switch only as it starts and was started before it was
// on hides its web players for good: it is listed unasked, saying accessibility is required, as
// a player page does while accessibility is off. Registered, not looked up, or another family:
// nothing to say.
TEST_F(MediaStatusSnapshotTest, ABrowserStartedBeforeAccessibilitySaysAccessibilityIsRequired) {
    struct Case {
        const char* identifier;
        std::optional<bool> registered;
        bool listed;
    };
    // The three chromium rows differ only in registration: false is listed, true and unknown are
    // not. The last three rows are unregistered too, but are not Chromium-based browsers, so
    // registration alone does not list an application.
    const Case cases[] = {
        {"chromium", false, true},
        {"google-chrome-stable", false, true},
        {"com.brave.Browser", false, true},
        {"microsoft-edge", false, true},
        {"vivaldi-stable", false, true},
        {"opera", false, true},
        {"chromium", true, false},
        {"chromium", std::nullopt, false},
        {"firefox-esr", false, false},
        {"org.gnome.Epiphany", false, false},
        {"vlc", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        auto browser = app(600, c.identifier, "Browser");
        browser.accessibilityRegistered = c.registered;
        applications.running = {browser};
        const auto snapshot = status();
        ASSERT_EQ(snapshot.sources.size(), c.listed ? 1u : 0u);
        if (!c.listed) continue;
        const auto& source = snapshot.sources[0];
        EXPECT_EQ(source.id, mediaSourceIdentifier(browser));
        EXPECT_EQ(source.availability, MediaControlAvailability::permissionRequired);
        EXPECT_EQ(source.diagnostic, MediaDiagnostic::accessibilityPermission);
        // The diagnostic alone carries the reason; unlike the unsupported adapter players, this
        // source has no control issue.
        EXPECT_EQ(source.controlIssue, std::nullopt);
        EXPECT_EQ(source.state, MediaPlaybackState::unknown);
        EXPECT_TRUE(source.actions.empty());
    }

    // Owning the system session, it is driven through it as before.
    auto chromium = app(601, "chromium", "Chromium");
    // Still unregistered, as in the listed rows above, so owning the session is the only
    // difference that makes it ready.
    chromium.accessibilityRegistered = false;
    applications.running = {chromium};
    system.reading = playingIn(chromium);
    const auto owner = status();
    ASSERT_EQ(owner.sources.size(), 1u);
    EXPECT_EQ(owner.sources[0].availability, MediaControlAvailability::ready);
    EXPECT_EQ(owner.sources[0].diagnostic, std::nullopt);
}

TEST_F(MediaStatusSnapshotTest, PhonesKeepTheirOwnChoiceAndTheThirtyThirdResetsTheRest) {
    applications.running = {vlc};
    system.reading = playingIn(vlc);
    status();
    status(R"({"allowYoukuForeground":false})", "phone-b", selectionB);
    EXPECT_EQ(controller->sessions().size(), 2u);
    // Two phones are known already. phone-0 to phone-29 bring the count to 32, and phone-30, the
    // thirty-third, clears them all before it is added, leaving one.
    for (int i = 0; i < 31; ++i) status(R"({"allowYoukuForeground":false})", "phone-" + std::to_string(i));
    EXPECT_EQ(controller->sessions().size(), 1u);
    // Resolvers are cleared together with the sessions; otherwise choices of forgotten phones
    // would remain.
    EXPECT_EQ(controller->resolvers().size(), 1u);
    EXPECT_TRUE(controller->sessions().contains("phone-30"));
}

TEST_F(MediaStatusSnapshotTest, IconsComeFromTheEntryAndAreEncodedOncePerVersion) {
    testsupport::TemporaryDirectory folder;
    const auto entry = folder.path() / "org.videolan.vlc.desktop";
    const auto iconFile = folder.path() / "vlc.png";
    RgbaImage image{64, 64, std::vector<std::uint8_t>(64 * 64 * 4, 200)};
    const auto png = encodePng(image);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a status request reads the file.
    std::ofstream(iconFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    applications.bundles[entry] =
        platform::ApplicationBundleInfo{.name = "VLC", .shortVersion = "3.0", .iconFile = iconFile};
    auto withEntry = vlc;
    // The entry path links the process to the bundle information stored under the same key above;
    // the fixture's vlc is const, hence the copy.
    withEntry.bundleLocation = entry;
    applications.running = {withEntry};
    system.reading = playingIn(withEntry);

    const auto first = status();
    ASSERT_TRUE(first.sources.at(0).appIconData);
    EXPECT_EQ(controller->icons().count(), 1u);
    // With the file gone, an equal icon in the second answer can only have come from the cache.
    std::filesystem::remove(iconFile);
    const auto second = status();
    EXPECT_EQ(second.sources.at(0).appIconData, first.sources.at(0).appIconData) << "served from the cache";

    // Only the version changes, from 3.0 to 3.1, while the path stays the same. The old icon is
    // not served for it, and the count stays at one, so versions of one entry do not pile up.
    applications.bundles[entry].shortVersion = "3.1";
    const auto updated = status();
    EXPECT_FALSE(updated.sources.at(0).appIconData) << "a new version is encoded afresh (its file is gone)";
    EXPECT_EQ(controller->icons().count(), 1u);
}

}  // namespace
