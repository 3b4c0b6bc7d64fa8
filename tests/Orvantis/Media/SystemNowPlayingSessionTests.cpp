// The media engine over the system now-playing session it really uses: command execution's
// now-playing controller (with a scripted adapter), its key hold and key events, on virtual time.
#include "MediaSessionFixture.hpp"
#include "Orvantis/Media/SystemNowPlayingSession.hpp"
#include "Platform/Simulated/RecordingKeyEvents.hpp"

namespace {

using namespace mediatest;
using platform::SystemKey;
using KeyPhase = platform::SystemKeyPhase;

// Tests steer the scripted player through `session`, `adapterAccepts` and `seekSwitch`. Reads
// return `session` as it stands and accepted commands change it, so a later read can show what a
// command did. The members below are built in declaration order, each from the ones above it, so
// they can't be reordered freely.
class SystemNowPlayingSessionTest : public MediaSessionTest {
protected:
    SystemNowPlayingSessionTest() {
        applications.running = {player};
        session = reading(player, true, 20);
        // The same object is passed for both arguments, so the engine under test reads and sends
        // through `nowPlaying`. This has to happen in the constructor body, because the members of
        // this class do not exist yet while the base fixture is being built.
        rebuild(nowPlaying, nowPlaying);
    }

    // What the adapter reports: the player's item, a minute long, standing at `position`.
    static MediaRemoteNowPlayingInfo reading(const platform::RunningApplication& owner, bool playing,
                                             double position) {
        MediaRemoteNowPlayingInfo info;
        info.isSystemSession = true;
        info.playing = playing;
        info.bundleIdentifier = owner.bundleIdentifier;
        info.processIdentifier = owner.processIdentifier;
        info.track = TrackInfo{.title = "first.wav", .duration = 60, .position = position};
        // The position is stored here as well as in the track, and both start out equal. The rate
        // is 1.0 while playing and 0.0 while paused, in step with the `playing` flag.
        info.seekTimeline = SystemMediaSeekTimeline{"content:/1",        position, 60,          playing,
                                                    playing ? 1.0 : 0.0, 0,        std::nullopt};
        return info;
    }

    // The adapter's command line, carried out on `session` the way a player would.
    bool runAdapter(const std::vector<std::string>& words, const std::function<bool()>& mayLaunch) {
        // The launch check comes before the recording, so a command refused at the last moment
        // leaves no trace in `commands`.
        if (!mayLaunch()) return false;
        commands.push_back(words);
        // A command the adapter rejects has already been recorded by now. Tests that count
        // `commands` must allow for that in their adapter failure cases.
        if (!adapterAccepts || !session) return false;
        if (words.at(0) == "send") {
            const auto number = words.at(1);
            if (number == "0") session->playing = true;
            if (number == "1") session->playing = false;
            // An unknown playing state counts as not playing, so a toggle then starts playback.
            if (number == "2") session->playing = !session->playing.value_or(false);
        } else if (words.at(0) == "seek") {
            // The seek argument is in microseconds: "30000000" becomes 30 seconds. Only the
            // timeline moves; the position inside `track` keeps its old value.
            session->seekTimeline->position = std::stod(words.at(1)) / 1e6;
        }
        if (session->seekTimeline) {
            session->seekTimeline->playing = session->playing.value_or(false);
            // The timeline is stamped with the current virtual time and given the new playing
            // state, so the next read describes the player as of this command and not as of the
            // original reading.
            session->seekTimeline->observedAt = loop.clock.uptime();
        }
        return true;
    }

    // With an empty phase the `holdPhase` field is left out altogether, which is the form a single
    // key press uses; "begin" appends it with that value. The source identifier is inserted
    // without escaping, so it must not contain quotes or backslashes.
    static std::string keyValue(const std::string& sourceID, const std::string& phase = "") {
        return "{\"context\":" + statusValue(selectionA) + ",\"sourceID\":\"" + sourceID +
               "\",\"key\":\"rewind\"" + (phase.empty() ? "" : ",\"holdPhase\":\"" + phase + "\"") + "}";
    }
    static std::string seekValue(const std::string& sourceID, double offset) {
        // `std::to_string` writes six decimals, so 10 is sent as 10.000000 and -10 as -10.000000,
        // both valid JSON numbers.
        return "{\"context\":" + statusValue(selectionA) + ",\"sourceID\":\"" + sourceID +
               "\",\"offsetSeconds\":" + std::to_string(offset) + "}";
    }

    const platform::RunningApplication player = app(4242, "io.mpv.Mpv", "mpv");
    const platform::RunningApplication otherPlayer = app(4343, "org.videolan.vlc", "VLC");
    // Empty means the adapter has no answer; `runAdapter` then refuses commands too.
    std::optional<MediaRemoteNowPlayingInfo> session;
    std::vector<std::vector<std::string>> commands;
    bool adapterAccepts = true;
    bool seekSwitch = true;
    std::shared_ptr<LoopQueue> adapterQueue = std::make_shared<LoopQueue>(loop.loop);
    // The callbacks look at the fixture's fields on each call, so a test can change `session` or
    // `seekSwitch` midway without rebuilding anything. With no fallback reader and no music
    // application running, `session` is the one source of readings.
    MediaController mediaController{MediaRemoteClient::Collaborators{
        .clock = loop.clock,
        .readQueue = adapterQueue,
        .sendQueue = adapterQueue,
        .readSystem = [this] { return session; },
        .readFallback = {},
        .isMusicRunning = [] { return false; },
        .runCommand = [this](const std::vector<std::string>& words,
                             const std::function<bool()>& mayLaunch) { return runAdapter(words, mayLaunch); },
        .systemSeekFixEnabled = [this] { return seekSwitch; },
    }};
    platform::RecordingKeyEvents keys;
    SystemAudioKeyEvents keyEvents{keys};
    // The hold posts through the same `keyEvents` that `nowPlaying` is given, so single presses
    // and holds end up in one ordered record in `keys`.
    SystemMediaKeyHold keyHold{loop.clock, [this](const auto& event) { keyEvents.postEvent(event); },
                               [this] { return keyEvents.canPostEvents(); }};
    SystemNowPlayingSession nowPlaying{SystemNowPlayingSession::Collaborators{
        .clock = loop.clock,
        .services = MediaSessionServices{mediaController, keyHold, keyEvents},
        .applications = applications,
        .keyQueue = queue,
        .configurationRemoteControlEnabled = [this] { return configurationSwitch; },
    }};
};

TEST_F(SystemNowPlayingSessionTest, ReadingsCarryWhatTheEngineNeeds) {
    struct Case {
        std::string name;
        std::function<void(MediaRemoteNowPlayingInfo&)> change;
        bool validTimeline;
    };
    // Each change starts from a fresh, valid reading. The last one puts the position at 63 seconds
    // in an item of 60. An unusable timeline clears only its own flag; the owner, playing state
    // and track must still come through.
    const Case cases[] = {
        {"a seekable item", [](auto&) {}, true},
        {"no timeline", [](auto& info) { info.seekTimeline.reset(); }, false},
        {"an item without length", [](auto& info) { info.seekTimeline->duration = 0; }, false},
        {"a position past the end", [](auto& info) { info.seekTimeline->position = 63; }, false},
    };
    for (const auto& c : cases) {
        auto info = reading(player, true, 20);
        c.change(info);
        session = info;
        // Answers are collected in a list so that a missing callback and a repeated one both fail
        // the size check.
        std::vector<std::optional<NowPlayingReading>> answers;
        nowPlaying.read(true, false,
                        [&](std::optional<NowPlayingReading> r) { answers.push_back(std::move(r)); });
        loop.advance(0.01);
        ASSERT_EQ(answers.size(), 1u) << c.name;
        ASSERT_TRUE(answers[0]) << c.name;
        EXPECT_EQ(answers[0]->hasValidSeekTimeline, c.validTimeline) << c.name;
        EXPECT_EQ(answers[0]->processIdentifier, 4242) << c.name;
        EXPECT_EQ(answers[0]->bundleIdentifier, "io.mpv.Mpv") << c.name;
        EXPECT_EQ(answers[0]->playing, true) << c.name;
        EXPECT_TRUE(answers[0]->isSystemSession) << c.name;
        EXPECT_EQ(answers[0]->track, info.track) << c.name;
    }

    // The adapter could not answer: no reading, answered once.
    session.reset();
    // The counter is needed because the check inside the callback would pass unnoticed if the
    // callback never ran.
    int answered = 0;
    nowPlaying.read(true, false, [&](std::optional<NowPlayingReading> r) {
        ++answered;
        EXPECT_FALSE(r);
    });
    loop.advance(0.01);
    EXPECT_EQ(answered, 1);
}

TEST_F(SystemNowPlayingSessionTest, ControlsGoThroughTheSharedControllerAndAreReadBack) {
    send("media_control", controlValue(selectionA, mediaSourceIdentifier(player), "toggle"));
    auto answer = lastAnswer();
    ASSERT_TRUE(answer.ok) << answer.error.value_or("");
    EXPECT_EQ(answer.data->media->delivery, MediaDelivery::confirmed);
    EXPECT_EQ(answer.data->media->sources.at(0).state, MediaPlaybackState::paused);
    // Exactly one command is expected: the toggle. It turns the playing session into a paused one,
    // and reading that back is what makes the delivery confirmed.
    EXPECT_EQ(commands, (std::vector<std::vector<std::string>>{{"send", "2"}}));
    EXPECT_EQ(session->playing, false);

    adapterAccepts = false;
    send("media_control", controlValue(selectionA, mediaSourceIdentifier(player), "play"));
    EXPECT_EQ(lastAnswer().error, "MEDIA_SEND_FAILED");
}

TEST_F(SystemNowPlayingSessionTest, KeysReachOnlyTheApplicationThatOwnsTheSession) {
    applications.running = {player, otherPlayer};
    send("media_key", keyValue(mediaSourceIdentifier(player)));
    auto answer = lastAnswer();
    ASSERT_TRUE(answer.ok) << answer.error.value_or("");
    // One press posts both the down and the up event. These two stay in the record, which is why
    // the refusals below compare against a size of 2.
    EXPECT_EQ(keys.systemEvents(),
              (std::vector<platform::RecordingKeyEvents::SystemEvent>{{SystemKey::rewind, KeyPhase::keyDown},
                                                                      {SystemKey::rewind, KeyPhase::keyUp}}));

    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string error;
    };
    // The session belongs to process 4242 throughout, while each request names 4343. The last case
    // would also fail on ownership, yet it expects the settings error, so the switch has to take
    // precedence.
    const Case cases[] = {
        {"another player owns the session", [] {}, "MEDIA_TARGET_CHANGED"},
        {"the target has quit", [this] { applications.terminate(4343); }, "MEDIA_TARGET_CHANGED"},
        {"switched off in the settings", [this] { configurationSwitch = false; },
         "Remote control is disabled"},
    };
    for (const auto& c : cases) {
        // Undoes what the previous case arranged, so that each refusal has a single new cause.
        applications.terminated.clear();
        configurationSwitch = true;
        c.arrange();
        send("media_key", keyValue(mediaSourceIdentifier(otherPlayer)));
        EXPECT_EQ(lastAnswer().error, c.error) << c.name;
        EXPECT_EQ(keys.systemEvents().size(), 2u) << c.name << ": no key went out";
    }
}

TEST_F(SystemNowPlayingSessionTest, AHoldsEndNeverOvertakesItsBegin) {
    const auto source = mediaSourceIdentifier(player);
    // The end arrives while the begin still waits for the list of running applications.
    send("media_key_hold", keyValue(source, "begin"), "phone-a", "hold-begin");
    send("media_key_hold", keyValue(source, "end"), "phone-a", "hold-end");
    loop.advance(0.3);
    ASSERT_EQ(answers.size(), 2u);
    // The answers are matched by message identifier because their order is not part of the check.
    // Only the end must succeed; the outcome of the begin is left open.
    for (const auto& answer : answers) {
        if (answer.messageId == "hold-end") {
            EXPECT_TRUE(answer.ok);
        }
    }
    EXPECT_FALSE(keyHold.activeLease()) << "the key is not left held until the lease runs out";
    EXPECT_FALSE(nowPlaying.isKeyHeld());

    // A whole hold at the phone's pace: down, repeats, up.
    const auto posted = keys.systemEvents().size();
    // Two `repeatPress` messages are sent but three `keyRepeat` events are expected below, so
    // phases and posted events do not map one to one.
    for (const char* phase : {"begin", "repeatPress", "repeatPress", "end"}) {
        send("media_key_hold", keyValue(source, phase), "phone-a", std::string("hold-") + phase);
        const auto answer = lastAnswer();
        EXPECT_TRUE(answer.ok) << phase << ": " << answer.error.value_or("");
        if (std::string(phase) == "begin") {
            EXPECT_TRUE(nowPlaying.isKeyHeld());
        }
    }
    // The record still holds whatever the first, overtaken hold posted, so the comparison starts
    // at the count taken before this hold.
    const auto events = keys.systemEvents();
    EXPECT_EQ(
        std::vector(events.begin() + static_cast<std::ptrdiff_t>(posted), events.end()),
        (std::vector<platform::RecordingKeyEvents::SystemEvent>{{SystemKey::rewind, KeyPhase::keyDown},
                                                                {SystemKey::rewind, KeyPhase::keyRepeat},
                                                                {SystemKey::rewind, KeyPhase::keyRepeat},
                                                                {SystemKey::rewind, KeyPhase::keyRepeat},
                                                                {SystemKey::rewind, KeyPhase::keyUp}}));
}

TEST_F(SystemNowPlayingSessionTest, SeeksMoveTheOwnersItemAndAnswerWithTheSnapshot) {
    // A paused item keeps its position as virtual time passes, so the target is exact: 20 + 10 =
    // 30 seconds, sent as 30000000 microseconds.
    session = reading(player, false, 20);
    send("media_seek", seekValue(mediaSourceIdentifier(player), 10));
    auto answer = lastAnswer();
    ASSERT_TRUE(answer.ok) << answer.error.value_or("");
    EXPECT_EQ(answer.data->media->delivery, MediaDelivery::confirmed);
    EXPECT_EQ(answer.data->media->sources.at(0).canSeek, true);
    EXPECT_EQ(commands, (std::vector<std::vector<std::string>>{{"seek", "30000000"}}));

    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string error;
    };
    const Case cases[] = {
        {"the adapter may not seek", [this] { seekSwitch = false; }, "MEDIA_SEEK_UNAVAILABLE"},
        {"the item has no length", [this] { session->seekTimeline->duration = 0; }, "MEDIA_SEEK_UNAVAILABLE"},
        {"another player owns the session", [this] { session->processIdentifier = 4343; },
         "MEDIA_SEEK_UNAVAILABLE"},
        {"the adapter fails", [this] { adapterAccepts = false; }, "MEDIA_SEND_FAILED"},
    };
    for (const auto& c : cases) {
        // Cases edit the session in place and an accepted seek moves it, so the reading, both
        // switches and the list of applications are restored every time.
        session = reading(player, false, 20);
        seekSwitch = adapterAccepts = true;
        applications.running = {player, otherPlayer};
        c.arrange();
        // `commands` still contains the successful seek from above, so new commands are measured
        // from this count.
        const auto sent = commands.size();
        send("media_seek", seekValue(mediaSourceIdentifier(player), -10));
        answer = lastAnswer();
        EXPECT_EQ(answer.error, c.error) << c.name;
        EXPECT_TRUE(answer.data && answer.data->media) << c.name << ": the snapshot comes back";
        // The failing adapter records the seek before rejecting it, so the count grows in that
        // case alone. The other refusals must come before any launch.
        if (c.error != "MEDIA_SEND_FAILED") {
            EXPECT_EQ(commands.size(), sent) << c.name;
        }
    }
}

}  // namespace
