// The now-playing adapter against a real MPRIS player: mpv on a private session bus, read back
// independently with playerctl. Real time, real child processes.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "MprisRigSupport.hpp"

#include "Orvantis/Bluetooth/SystemSessionProximityMedia.hpp"
#include "Orvantis/Media/MediaController.hpp"
#include "Orvantis/Media/RunningProcessIdentifiers.hpp"
#include "Orvantis/Media/SystemMediaSeek.hpp"
#include "Platform/Linux/PosixBoundedProcessRunner.hpp"
#include "Support/LoopTurning.hpp"
#include "Support/PollUntil.hpp"
#include "Support/Rig.hpp"

namespace {

using namespace orvanta;

using mprisrig::playerctl;

// Joins the rig's player to a MediaController and turns its callbacks into plain calls by running
// the loop until they arrive. The controller stays null when the rig is not ready, so every test
// must start with ORVANTA_REQUIRE_RIG.
class NowPlayingAdapterRigTest : public ::testing::Test {
protected:
    // Two files are given to the player so that next and previous have a track to move to.
    NowPlayingAdapterRigTest()
        : rig("mpris-player.sh",
              {mprisrig::silentMedia("first.wav").string(), mprisrig::silentMedia("second.wav").string()}) {
        if (!rig.ready()) return;
        controller = MediaController::make(clock, runner, mprisrig::adapterSetup(rig));
    }

    // Runs the loop until `done` holds or 15 s have passed.
    void runUntil(const std::function<bool()>& done) {
        // A condition that already holds returns at once, without turning the loop.
        if (!done())
            testsupport::turnLoopUntil(loop, done, std::chrono::seconds(15), std::chrono::milliseconds(5));
    }
    // The outer optional tells whether the callback came, while the reading inside can itself be
    // empty. Both a timeout and an empty reading come back as nullopt.
    MediaRemoteClient::Reading readNow() {
        std::optional<MediaRemoteClient::Reading> answer;
        controller->readNowPlaying([&](MediaRemoteClient::Reading reading) { answer = std::move(reading); });
        runUntil([&] { return answer.has_value(); });
        return answer.value_or(std::nullopt);
    }
    // Goes through the client's read-then-perform path, so the command depends on a reading taken
    // first and then reaches the player through the controller's send.
    SystemMediaCommandOutcome perform(MediaAction action) {
        std::optional<SystemMediaCommandOutcome> outcome;
        controller->mediaRemoteClient().readThenPerform(
            true, false, [&](SystemMediaCommandOutcome o) { outcome = o; },
            [](std::string_view bundle) { return runningProcessIdentifiers(bundle); },
            [this](MediaAction sent, std::function<void(bool)> done) {
                // The guard always agrees here; the proximity test below covers one that refuses.
                controller->send(
                    sent, [] { return true; }, std::move(done));
            },
            action);
        runUntil([&] { return outcome.has_value(); });
        // A callback that does not come within the 15 s counts as failed.
        return outcome.value_or(SystemMediaCommandOutcome::failed);
    }
    // Reads until the player shows what is expected (players take a moment to react).
    MediaRemoteClient::Reading readUntil(
        const std::function<bool(const MediaRemoteNowPlayingInfo&)>& expected) {
        // Holds the latest reading, which is returned even if the expectation was never met.
        // Callers must therefore check the result again.
        MediaRemoteClient::Reading reading;
        // Generous: on a loaded machine a player under the sanitizer can take seconds to react.
        testsupport::pollUntil(
            [&] {
                reading = readNow();
                return reading && expected(*reading);
            },
            std::chrono::seconds(10), std::chrono::milliseconds(50));
        return reading;
    }

    // The clock needs the loop, and the controller is made from the clock and the runner. Declared
    // last, the controller is destroyed before the things it was made from.
    testsupport::Rig rig;
    base::MainLoop loop;
    base::SystemControlTimeSource clock{loop};
    platform::PosixBoundedProcessRunner runner;
    std::unique_ptr<MediaController> controller;
};

TEST_F(NowPlayingAdapterRigTest, ReadsAndDrivesARealPlayer) {
    ORVANTA_REQUIRE_RIG(rig);
    // The player may still be opening its first file when its bus name appears, and it names the
    // track before it knows its length.
    auto reading = readUntil([](const auto& r) {
        // Waits for all four at once, because the checks below read the track's title and length
        // and the seek timeline from this same reading.
        return r.playing == true && r.track.has_value() && r.track->duration.has_value() && r.seekTimeline;
    });
    ASSERT_TRUE(reading);
    EXPECT_TRUE(reading->isSystemSession);
    EXPECT_EQ(reading->playing, true);
    EXPECT_EQ(reading->bundleIdentifier, "mpv");
    EXPECT_EQ(reading->processIdentifier, std::stoi(rig.value("PLAYER_PID")));
    ASSERT_TRUE(reading->track);
    EXPECT_EQ(reading->track->title, "first.wav");
    // The silent files last 60 s, and the small tolerance allows for rounding in the player's
    // reported length.
    EXPECT_NEAR(reading->track->duration.value_or(0), 60, 0.1);
    EXPECT_TRUE(reading->seekTimeline);

    // "Sent" says only that the command went out. The pause itself is proved twice below, by our
    // own reading and by playerctl.
    EXPECT_EQ(perform(MediaAction::pause), SystemMediaCommandOutcome::sent);
    EXPECT_EQ(readUntil([](const auto& r) { return r.playing == false; })->playing, false);
    EXPECT_EQ(playerctl(rig.value("BUS_ADDRESS"), "status"), "Paused");

    EXPECT_EQ(perform(MediaAction::play), SystemMediaCommandOutcome::sent);
    EXPECT_EQ(readUntil([](const auto& r) { return r.playing == true; })->playing, true);
    EXPECT_EQ(playerctl(rig.value("BUS_ADDRESS"), "status"), "Playing");

    EXPECT_EQ(perform(MediaAction::next), SystemMediaCommandOutcome::sent);
    // The title is what shows the change of track, since the player may be playing both before and
    // after the command.
    auto next = readUntil([](const auto& r) { return r.track && r.track->title == "second.wav"; });
    ASSERT_TRUE(next && next->track);
    EXPECT_EQ(next->track->title, "second.wav");
    EXPECT_EQ(playerctl(rig.value("BUS_ADDRESS"), "metadata xesam:title"), "second.wav");

    EXPECT_EQ(perform(MediaAction::previous), SystemMediaCommandOutcome::sent);
    auto previous = readUntil([](const auto& r) { return r.track && r.track->title == "first.wav"; });
    ASSERT_TRUE(previous && previous->track);
    EXPECT_EQ(previous->track->title, "first.wav");
}

// Proximity lock pauses what plays when the phone goes away and resumes it when it comes back.
TEST_F(NowPlayingAdapterRigTest, ProximityMediaPausesAndResumesTheRealPlayer) {
    ORVANTA_REQUIRE_RIG(rig);
    // The player must be playing before the proximity media is tried, or the first expected
    // reading of true would not hold.
    ASSERT_TRUE(readUntil([](const auto& r) { return r.playing == true; }));
    // Takes ownership of a second controller on the same bus. The fixture's own controller remains
    // free to observe the effects.
    SystemSessionProximityMedia media(MediaController::make(clock, runner, mprisrig::adapterSetup(rig)));
    auto readProximity = [&] {
        // The outermost optional only records that the callback came; the two inside are the
        // reading itself.
        std::optional<std::optional<std::optional<bool>>> answer;
        media.readSystemSession([&](std::optional<std::optional<bool>> reading) { answer = reading; });
        runUntil([&] { return answer.has_value(); });
        return answer.value_or(std::nullopt);
    };
    EXPECT_EQ(readProximity(), std::optional<std::optional<bool>>(true));

    auto sendProximity = [&](ProximityMediaControlling::Command command, bool allowed) {
        std::optional<bool> sent;
        // The guard's answer comes from the caller, so the same helper covers a refused and an
        // allowed command.
        media.send(
            command, [allowed] { return allowed; }, [&](bool ok) { sent = ok; });
        runUntil([&] { return sent.has_value(); });
        // No answer in time counts as not sent.
        return sent.value_or(false);
    };
    // A guard that says no sends nothing: the player keeps playing.
    EXPECT_FALSE(sendProximity(ProximityMediaControlling::Command::pause, false));
    EXPECT_EQ(playerctl(rig.value("BUS_ADDRESS"), "status"), "Playing");

    EXPECT_TRUE(sendProximity(ProximityMediaControlling::Command::pause, true));
    EXPECT_EQ(readUntil([](const auto& r) { return r.playing == false; })->playing, false);
    EXPECT_EQ(playerctl(rig.value("BUS_ADDRESS"), "status"), "Paused");

    EXPECT_TRUE(sendProximity(ProximityMediaControlling::Command::play, true));
    EXPECT_EQ(readUntil([](const auto& r) { return r.playing == true; })->playing, true);
}

TEST_F(NowPlayingAdapterRigTest, SeeksByTenSecondsAndConfirmsTheMove) {
    ORVANTA_REQUIRE_RIG(rig);
    // Paused, so the position stands still while it is checked independently.
    ASSERT_EQ(perform(MediaAction::pause), SystemMediaCommandOutcome::sent);
    auto reading = readUntil([](const auto& r) { return r.playing == false; });
    ASSERT_TRUE(reading && reading->seekTimeline);
    // The position to measure from. For example, a player paused at 1.5 s should be sent to 11.5
    // s, well within the 60 s file.
    const double before = reading->seekTimeline->position;

    std::optional<SystemMediaSeekResult> outcome;
    std::optional<double> target;
    // The seek gets everything through these collaborators: it reads, sends the position and uses
    // the loop for delays. Its completion arrives later, so the loop has to be turned before the
    // outcome is checked.
    performSystemSeek(
        reading, 10,
        SystemMediaSeekCollaborators{
            .isAuthorized = [] { return true; },
            .matchesTarget = [](const MediaRemoteNowPlayingInfo& r) { return r.bundleIdentifier == "mpv"; },
            .read = [this](auto continuation) { controller->readNowPlaying(std::move(continuation)); },
            .now = [this] { return clock.uptime(); },
            .seek =
                [&](double position, std::function<void(bool)> sent) {
                    // Keeps the position that was requested, so it can be compared both with the
                    // starting point and with where the player really went.
                    target = position;
                    controller->seek(
                        position, [] { return true; }, std::move(sent));
                },
            .schedule = [this](double delay,
                               std::function<void()> work) { loop.callAfter(delay, std::move(work)); },
            .completion = [&](SystemMediaSeekResult result) { outcome = std::move(result); },
        });
    runUntil([&] { return outcome.has_value(); });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, SystemMediaSeekResult{SystemMediaSeekOutcome::Confirmed{}}) << describe(*outcome);
    ASSERT_TRUE(target);
    // Half a second of tolerance covers small differences between the reading before the seek and
    // the target worked out during it.
    EXPECT_NEAR(*target, before + 10, 0.5);
    // Asks the player itself through playerctl, so a confirmed outcome does not rest on our own
    // adapter alone.
    EXPECT_NEAR(std::stod(playerctl(rig.value("BUS_ADDRESS"), "position")), *target, 0.5);
}

TEST_F(NowPlayingAdapterRigTest, ABusWithoutPlayersReadsAsNothingPlaying) {
    ORVANTA_REQUIRE_RIG(rig);
    // The adapter on the rig's bus with the player stopped: nothing plays.
    ASSERT_EQ(playerctl(rig.value("BUS_ADDRESS"), "stop"), "");
    auto reading = readUntil([](const auto& r) { return !r.isSystemSession; });
    // Nothing playing is still a valid reading, with isSystemSession false, and must not be
    // confused with an empty one.
    ASSERT_TRUE(reading);
    EXPECT_FALSE(reading->isSystemSession);
    // Without a session, play is turned down as having no source instead of being reported as sent
    // or failed.
    EXPECT_EQ(perform(MediaAction::play), SystemMediaCommandOutcome::noSource);
}

}  // namespace
