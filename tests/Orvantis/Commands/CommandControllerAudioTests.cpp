// Volume, mute, brightness and status commands over a scripted audio server.
#include "Orvantis/Commands/CommandControllerFixture.hpp"

namespace commandtest {
namespace {

using Property = platform::ScriptedAudioProperties::Property;

// Gives the value of the latest write to the scripted audio server, whichever property it went to.
// Without a write it gives -1, which no volume between 0 and 1 can equal, so the comparison fails
// instead of reading from an empty list.
float writtenVolume(const platform::ScriptedAudioProperties& audio) {
    auto writes = audio.writes();
    return writes.empty() ? -1.0f : writes.back().value;
}

// The rows share one fixture, and each sets its own device state before its command. The steps of
// ten points are clamped like the direct values: 95 + 10 = 105 becomes 100 and is written as 1.0,
// and 5 - 10 = -5 becomes 0 and is written as 0.0.
TEST_F(CommandControllerTest, VolumeCommands) {
    struct Case {
        const char* name;
        CommandMessage message;
        float startVolume;
        // False keeps the start volume in place but refuses writes, which leads to the "Failed to"
        // answers.
        bool writable = true;
        // None stands for success, since ok is expected to be exactly the absence of an error.
        std::optional<std::string> error{};
        // None demands that the command records no write at all, which also holds for the rows
        // whose volume cannot be set.
        std::optional<float> written{};
        std::optional<ResultData> data{};
    };
    const Case cases[] = {
        {"volume 150 sets 100",
         command("volume", std::int64_t{150}),
         0.3f,
         true,
         {},
         1.0f,
         ResultData{.volume = 100, .muted = false}},
        {"volume -5 sets 0",
         command("volume", std::int64_t{-5}),
         0.3f,
         true,
         {},
         0.0f,
         ResultData{.volume = 0, .muted = false}},
        {"volume without a value", command("volume"), 0.3f, true, "Invalid volume value"},
        {"volume with a text", command("volume", std::string("40")), 0.3f, true, "Invalid volume value"},
        {"volume that cannot be set reports the clamped value", command("volume", std::int64_t{150}), 0.3f,
         false, "Failed to set volume to 100%"},
        {"volume_up at 95",
         command("volume_up"),
         0.95f,
         true,
         {},
         1.0f,
         ResultData{.volume = 100, .muted = false}},
        {"volume_down at 5",
         command("volume_down"),
         0.05f,
         true,
         {},
         0.0f,
         ResultData{.volume = 0, .muted = false}},
        {"volume_up that cannot be set", command("volume_up"), 0.5f, false, "Failed to adjust volume by 10%"},
        {"volume_down that cannot be set", command("volume_down"), 0.5f, false,
         "Failed to adjust volume by -10%"},
    };
    for (const auto& c : cases) {
        audio.setDevice(speakers, c.startVolume, 0);
        // setDevice is given no writable flag, so the volume property is set once more with the
        // row's own flag. This has to follow setDevice, which sets up a volume of its own.
        audio.set(speakers, AudioPropertySelector::virtualMainVolume,
                  Property{platform::ScriptedAudioProperties::bitsOf(c.startVolume), c.writable});
        // Counted after the setup, so that only what the command itself does can change the
        // number.
        const auto writesBefore = audio.writes().size();
        auto result = run(c.message);
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->ok, !c.error) << c.name;
        EXPECT_EQ(result->error, c.error) << c.name;
        if (c.written) {
            EXPECT_FLOAT_EQ(writtenVolume(audio), *c.written) << c.name;
        } else {
            EXPECT_EQ(audio.writes().size(), writesBefore) << c.name;
        }
        if (c.data) {
            ASSERT_TRUE(result->data) << c.name;
            EXPECT_EQ(result->data->volume, c.data->volume) << c.name;
            EXPECT_EQ(result->data->muted, c.data->muted) << c.name;
        } else {
            EXPECT_FALSE(result->data) << c.name;
        }
    }
}

TEST_F(CommandControllerTest, VolumeWithoutReadBackAnswersTheRequest) {
    // The volume can be written but the mute state is unreadable, so no complete state exists
    // and the helper gives nothing either.
    audio.set(speakers, AudioPropertySelector::mute, std::nullopt);
    // The 100 in the answer is the clamped request and not a reading. The mute state stays unset
    // rather than false, because nobody could tell it.
    auto volume = run(command("volume", std::int64_t{150}));
    ASSERT_TRUE(volume && volume->ok && volume->data);
    EXPECT_EQ(volume->data->volume, 100);
    EXPECT_FALSE(volume->data->muted);

    // A step needs the current volume: without it nothing changes.
    const auto writes = audio.writes().size();
    auto step = run(command("volume_up"));
    ASSERT_TRUE(step);
    EXPECT_EQ(step->error, "Failed to adjust volume by 10%");
    EXPECT_EQ(audio.writes().size(), writes);

    // The helper answers the reader when the native read cannot.
    runner.answerSuccess("45,true\n");
    // Two answers are needed, in this order: the first gives the current volume for the step, the
    // second is the state read back for the answer. So 45 + 10 = 55 is written as 0.55, and the
    // muted flag comes from the helper too.
    runner.answerSuccess("55,true\n");
    auto up = run(command("volume_up"));
    ASSERT_TRUE(up && up->ok && up->data);
    EXPECT_FLOAT_EQ(writtenVolume(audio), 0.55f);
    EXPECT_EQ(up->data->volume, 55);
    EXPECT_EQ(up->data->muted, true);
    ASSERT_FALSE(runner.runs().empty());
    // front() is the first helper run of the whole test, not necessarily one made by the last
    // volume_up. The path and the 2.0 are the ones the fixture passes as audioFallback.
    EXPECT_EQ(runner.runs().front().request.executable, "/usr/libexec/audio-state");
    EXPECT_EQ(runner.runs().front().request.timeout, 2.0);
}

TEST_F(CommandControllerTest, MuteAnswersCarryTheStateAlsoWhenTheyFail) {
    struct Case {
        const char* name;
        const char* action;
        // Three situations differ here: no property at all (std::nullopt), a property whose value
        // cannot be read (Property{std::nullopt}), and a readable one, which a second member of
        // false makes read-only.
        std::optional<Property> mute;  // the mute property before the command
        bool ok;
        std::optional<std::string> error;
        // The state expected in the answer. A failed command shows the real state where it can be
        // read (0 gives false), and otherwise the state that was asked for.
        bool muted;
    };
    // A toggle turns 0 into muted and 1 into unmuted. An unreadable state counts as unmuted, so
    // the toggle then asks for mute, both where the write works and where it fails.
    const Case cases[] = {
        {"mute", "mute", Property{0}, true, std::nullopt, true},
        {"unmute", "unmute", Property{1}, true, std::nullopt, false},
        {"mute that cannot be written shows the real state", "mute", Property{0, false}, false,
         "Failed to mute audio", false},
        {"mute without any mute control assumes the request", "mute", std::nullopt, false,
         "Failed to mute audio", true},
        {"toggle from unmuted", "toggle_mute", Property{0}, true, std::nullopt, true},
        {"toggle from muted", "toggle_mute", Property{1}, true, std::nullopt, false},
        {"toggle of an unreadable state mutes", "toggle_mute", Property{std::nullopt}, true, std::nullopt,
         true},
        {"toggle that fails without read-back", "toggle_mute", std::nullopt, false, "Failed to toggle mute",
         true},
    };
    for (const auto& c : cases) {
        audio.setDevice(speakers, 0.3f, std::nullopt);
        audio.set(speakers, AudioPropertySelector::mute, c.mute);
        auto result = run(command(c.action));
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->ok, c.ok) << c.name;
        EXPECT_EQ(result->error, c.error) << c.name;
        ASSERT_TRUE(result->data) << c.name;
        EXPECT_EQ(result->data->muted, c.muted) << c.name;
        // The device has a readable volume of 0.3, yet a mute answer leaves the volume out.
        EXPECT_FALSE(result->data->volume) << c.name;
    }
}

TEST_F(CommandControllerTest, BrightnessClampsTheLevelButReportsTheRequest) {
    struct Case {
        CommandMessage message;
        // Whether the session accepts the new brightness. With false the session is still called,
        // and the answer is an error.
        bool sets;
        // The level handed to the session, from 0 to 1. None means that the session must not be
        // called, as for a value of the wrong type.
        std::optional<double> level;
        std::optional<std::string> error;
    };
    // The level is clamped before it is divided down, 150 to 1.0 and -3 to 0.0, while the error
    // text keeps the 150 that was requested.
    const Case cases[] = {
        {command("brightness", std::int64_t{150}), true, 1.0, std::nullopt},
        {command("brightness", std::int64_t{-3}), true, 0.0, std::nullopt},
        {command("brightness", std::int64_t{33}), true, 0.33, std::nullopt},
        {command("brightness", std::int64_t{150}), false, 1.0, "Failed to set brightness to 150%"},
        {command("brightness", true), true, std::nullopt, "Invalid brightness value"},
    };
    for (const auto& c : cases) {
        session.setsBrightness = c.sets;
        const auto calls = session.brightnessCalls().size();
        auto result = run(c.message);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->error, c.error);
        // Brightness answers carry no data, whether they succeed or fail.
        EXPECT_FALSE(result->data);
        if (c.level) {
            ASSERT_EQ(session.brightnessCalls().size(), calls + 1);
            // The tolerance allows for rounding when 33 percent becomes 0.33.
            EXPECT_NEAR(session.brightnessCalls().back(), *c.level, 1e-6);
        } else {
            EXPECT_EQ(session.brightnessCalls().size(), calls);
        }
    }
}

TEST_F(CommandControllerTest, StatusShowsWhatWasRead) {
    adapter.answer(adapterPrints(
        R"({"playing":true,"title":"Song","artist":"Band","album":"Record","bundleIdentifier":"player"})"));
    bluetooth.enabled = true;
    auto status = run(command("get_status"));
    ASSERT_TRUE(status && status->ok && status->data);
    // The fixture starts the speakers at 0.3 and unmuted, hence 30 and false.
    EXPECT_EQ(status->data->volume, 30);
    EXPECT_EQ(status->data->muted, false);
    EXPECT_EQ(status->data->playing, true);
    EXPECT_EQ(
        status->data->currentTrack,
        (TrackInfo{.title = "Song", .artist = "Band", .album = "Record", .bundleIdentifier = "player"}));
    EXPECT_EQ(status->data->bluetoothWakeEnabled, true);
    EXPECT_EQ(status->data->nativeVolumeKeysVersion, 1);
    EXPECT_EQ(status->data->mediaControlVersion, 1);

    auto remote = run(command("remote_volume_status"));
    ASSERT_TRUE(remote && remote->ok && remote->data);
    EXPECT_EQ(remote->data->volume, 30);
    // The volume status carries a smaller track than get_status: the album is left out although
    // the reading had one.
    EXPECT_EQ(remote->data->currentTrack,
              (TrackInfo{.title = "Song", .artist = "Band", .bundleIdentifier = "player"}));
    EXPECT_FALSE(remote->data->bluetoothWakeEnabled);
    EXPECT_EQ(adapterCommands().size(), 1u) << "the volume status takes the reading just made";

    // Nothing playing, nothing readable: the answer leaves out what it does not know.
    v.advance(1);
    // Without a default output device there is nothing to read the volume or the mute state from.
    // The second that passed before this also keeps the earlier track reading from being used
    // again, and the adapter has no further answer scripted.
    audio.set(platform::audioSystemObject, AudioPropertySelector::defaultOutputDevice, std::nullopt);
    auto unknown = run(command("get_status"));
    ASSERT_TRUE(unknown && unknown->ok && unknown->data);
    EXPECT_FALSE(unknown->data->volume);
    EXPECT_FALSE(unknown->data->muted);
    EXPECT_FALSE(unknown->data->playing);
    EXPECT_FALSE(unknown->data->currentTrack);
}

TEST_F(CommandControllerTest, StatusAnswersOnceAtTheTimeOut) {
    // Only the now-playing reading is stalled. The audio reading uses another queue, so the volume
    // can still make it into the answer.
    nowPlayingQueue->holding = true;
    std::vector<CommandResult> answers;
    // Called directly instead of through run(), because the test steps the clock itself and
    // collects every answer in a list. The authorization says no, which get_status does not mind.
    executeByOwner(
        v.clock, *controller, command("get_status"), InboundCommandContext{}, [] { return false; },
        [&](CommandResult result) { answers.push_back(std::move(result)); });
    v.poll();
    // Stops 0.01 seconds short of the limit, and the following 0.02 lands 0.01 past it, so the
    // answer is pinned to the time-out itself.
    v.advance(CommandController::statusTimeout - 0.01);
    EXPECT_TRUE(answers.empty());
    v.advance(0.02);
    ASSERT_EQ(answers.size(), 1u);
    // Running out of time is not a failure: the answer is ok and just lacks the part that was not
    // read.
    EXPECT_TRUE(answers.front().ok);
    EXPECT_EQ(answers.front().data->volume, 30);
    EXPECT_FALSE(answers.front().data->playing);
    // The late reading still completes, but nothing is sent again.
    ASSERT_EQ(nowPlayingQueue->held.size(), 1u);
    // The output has to be scripted before the held work runs, because that work is what starts
    // the adapter.
    adapter.answer(adapterPrints(mpvPlaying));
    nowPlayingQueue->held.front()();
    v.advance(5);
    EXPECT_EQ(answers.size(), 1u);
}

}  // namespace
}  // namespace commandtest
