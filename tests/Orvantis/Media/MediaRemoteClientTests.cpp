#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>

#include "Orvantis/Media/MediaController.hpp"
#include "Support/VirtualLoop.hpp"

namespace {

using namespace orvanta;
using Reading = MediaRemoteClient::Reading;

// Keeps submitted work until the test runs it, as a busy worker thread would.
class ManualQueue final : public base::BackgroundQueue {
public:
    void submit(std::function<void()> work) override { work_.push_back(std::move(work)); }
    std::size_t size() const { return work_.size(); }
    // Each item leaves the queue before it runs, so work may submit more work. Such additions are
    // run in the same pass.
    void runAll() {
        while (!work_.empty()) {
            auto work = std::move(work_.front());
            work_.pop_front();
            work();
        }
    }

private:
    std::deque<std::function<void()>> work_;
};

// A system session owned by "mpv", the bundle the owner lookup test expects to be asked about.
MediaRemoteNowPlayingInfo nowPlaying(bool playing, std::string title = "Song") {
    MediaRemoteNowPlayingInfo info;
    info.isSystemSession = true;
    info.playing = playing;
    info.track = TrackInfo{.title = std::move(title)};
    info.bundleIdentifier = "mpv";
    return info;
}

// Has a title of its own, so an answer shows whether it came from the fallback player or from the
// system.
MediaRemoteNowPlayingInfo musicReading() {
    MediaRemoteNowPlayingInfo info;
    info.playing = true;
    info.track = TrackInfo{.title = "Music song", .bundleIdentifier = "com.apple.Music"};
    return info;
}

class MediaRemoteClientTest : public ::testing::Test {
protected:
    MediaRemoteClientTest() {
        // The callbacks read the fixture's fields when they run, not when the client is built, so
        // a test can change an answer while work is still queued.
        client = std::make_unique<MediaRemoteClient>(MediaRemoteClient::Collaborators{
            .clock = v.clock,
            .readQueue = reads,
            .sendQueue = sends,
            .readSystem =
                [this] {
                    ++systemRuns;
                    return systemAnswer;
                },
            .readFallback =
                [this] {
                    ++musicRuns;
                    return Reading(musicReading());
                },
            .isMusicRunning = [this] { return musicRunning; },
            .runCommand =
                [this](const std::vector<std::string>& words, const std::function<bool()>& mayLaunch) {
                    // An empty guard means no condition. The guard is asked before the command is
                    // recorded, so a cancelled command leaves no trace in `commands`, while a
                    // failing one does.
                    if (mayLaunch && !mayLaunch()) return false;
                    commands.push_back(words);
                    return commandSucceeds;
                },
            .systemSeekFixEnabled = [this] { return seekSwitch; },
        });
    }

    // Runs the readings (and whatever they start) and delivers their results to the loop.
    // The work runs from a turn of the loop, as the launch guard expects of a worker's hop.
    void settle() {
        // A finished reading can start work on the send queue, hence the repeated rounds. The
        // limit of 100 ends the loop if work kept producing more work.
        for (int i = 0; i < 100 && (reads->size() > 0 || sends->size() > 0); ++i) {
            v.loop.post([this] {
                reads->runAll();
                sends->runAll();
            });
            v.poll();
        }
        // Delivers what is still posted once both queues are empty, and also serves callers that
        // had nothing queued.
        v.poll();
    }

    // Gives "none" for no reading, "empty" for a reading without a track and "-" for a track
    // without a title. `into` is held by reference and must outlive the callback.
    std::function<void(Reading)> collect(std::vector<std::string>& into, std::string tag) {
        return [&into, tag](Reading reading) {
            into.push_back(
                tag + ":" +
                (reading ? reading->track ? reading->track->title.value_or("-") : "empty" : "none"));
        };
    }

    testsupport::VirtualLoop v;
    std::shared_ptr<ManualQueue> reads = std::make_shared<ManualQueue>();
    std::shared_ptr<ManualQueue> sends = std::make_shared<ManualQueue>();
    Reading systemAnswer = nowPlaying(true);
    bool musicRunning = false;
    bool commandSucceeds = true;
    bool seekSwitch = true;
    int systemRuns = 0;
    int musicRuns = 0;
    std::vector<std::vector<std::string>> commands;
    // Declared last so that it is destroyed first, while the queues, clock and fields its
    // callbacks use still exist.
    std::unique_ptr<MediaRemoteClient> client;
};

TEST_F(MediaRemoteClientTest, ReadersShareAFlightAndTheCacheLivesAQuarterSecond) {
    std::vector<std::string> answers;
    // The first flag asks for the system's answer only, the second accepts a cached or shared one.
    // The first three readers end up on one flight and the fourth gets another, which makes two
    // runs for four answers.
    client->read(true, false, collect(answers, "first"));
    client->read(true, true, collect(answers, "joins"));
    client->read(false, true, collect(answers, "joins too"));
    // A reader that takes no cached answer waits for a flight of its own.
    client->read(true, false, collect(answers, "own"));
    EXPECT_EQ(client->waiting(), 4u);
    settle();
    EXPECT_EQ(systemRuns, 2);
    EXPECT_EQ(answers, (std::vector<std::string>{"first:Song", "joins:Song", "joins too:Song", "own:Song"}));

    answers.clear();
    // At 0.2 seconds the cached answer still serves; a further 0.1 makes 0.3, past the quarter
    // second, and a third run is needed.
    v.advance(0.2);
    client->read(true, true, collect(answers, "cached"));
    EXPECT_EQ(answers, std::vector<std::string>{"cached:Song"}) << "answered inside the call";
    v.advance(0.1);
    client->read(true, true, collect(answers, "expired"));
    settle();
    EXPECT_EQ(systemRuns, 3);
    EXPECT_EQ(answers.back(), "expired:Song");
}

TEST_F(MediaRemoteClientTest, AtMostSixteenReadersWait) {
    std::vector<std::string> answers;
    // None of these accepts a shared answer, so each needs its own flight and the sixteen make
    // sixteen runs.
    for (int i = 0; i < 16; ++i) client->read(true, false, collect(answers, "r"));
    // This reader could have shared a flight, but the limit counts waiting readers. It is turned
    // away inside the call with no reading.
    client->read(true, true, collect(answers, "17th"));
    EXPECT_EQ(answers, std::vector<std::string>{"17th:none"});
    settle();
    EXPECT_EQ(answers.size(), 17u);
    EXPECT_EQ(systemRuns, 16);
}

TEST_F(MediaRemoteClientTest, TheFallbackPlayerIsReadOnlyForReadersThatTakeIt) {
    // A reading without a track, which is not the same as no reading: the system answered, and
    // nothing is playing.
    MediaRemoteNowPlayingInfo nothing;
    systemAnswer = nothing;
    std::vector<std::string> answers;

    // Music not running: the answer is the empty session, and the cache knows it is settled.
    client->read(false, false, collect(answers, "a"));
    settle();
    EXPECT_EQ(answers, std::vector<std::string>{"a:empty"});
    EXPECT_EQ(musicRuns, 0);
    // Answered without a settle. With Music not running there was nothing more to ask, so the
    // empty answer also holds for a reader that takes the fallback.
    client->read(false, true, collect(answers, "b"));
    EXPECT_EQ(answers.back(), "b:empty");

    // Music running, only system readers: Music is not read, the cache stays unsettled, and a
    // later fallback reader reads Music alone, without another adapter run.
    v.advance(1);
    // The second that has just passed outlived the cached answer, so the next reader causes a new
    // system run that sees Music running.
    musicRunning = true;
    client->read(true, false, collect(answers, "c"));
    settle();
    EXPECT_EQ(musicRuns, 0);
    const int runs = systemRuns;
    // No time has passed since the last reading, so its system part is still good and only the
    // Music part is missing.
    client->read(false, true, collect(answers, "d"));
    settle();
    EXPECT_EQ(systemRuns, runs);
    EXPECT_EQ(musicRuns, 1);
    EXPECT_EQ(answers.back(), "d:Music song");
    // Settled now: a system reader still gets the system's own answer from the cache.
    client->read(true, true, collect(answers, "e"));
    EXPECT_EQ(answers.back(), "e:empty");
}

TEST_F(MediaRemoteClientTest, ACommandKeepsOverlappingReadingsOutOfTheCache) {
    std::vector<std::string> answers;
    // Still waiting when the command starts. It gets the answer of its own flight, but that answer
    // must not serve readers who come after the command.
    client->read(true, true, collect(answers, "before"));
    bool sent = false;
    client->send(
        {"send", "1"}, [] { return true; }, [&](bool ok) { sent = ok; });
    // The old flight belongs to the old generation: a new reader does not join it.
    client->read(true, true, collect(answers, "after"));
    settle();
    EXPECT_TRUE(sent);
    EXPECT_EQ(systemRuns, 2);
    EXPECT_EQ(answers, (std::vector<std::string>{"before:Song", "after:Song"}));
    EXPECT_EQ(commands, (std::vector<std::vector<std::string>>{{"send", "1"}}));
    const auto generation = client->generation();
    EXPECT_GE(generation, 2u) << "dropped when the command starts and when it ends";
}

TEST_F(MediaRemoteClientTest, AGuardThatTurnsFalseCancelsTheCommandBeforeTheAdapterStarts) {
    bool allowed = true;
    // Stays empty until the callback runs, so a missing answer cannot pass for a refusal.
    std::optional<bool> result;
    client->send(
        {"send", "0"}, [&] { return allowed; }, [&](bool ok) { result = ok; });
    // The guard was true when the command was submitted and is false when the worker reaches it;
    // the later value decides.
    allowed = false;
    settle();
    EXPECT_EQ(result, false);
    EXPECT_TRUE(commands.empty());

    // Now the guard passes and the adapter itself reports failure. The caller sees the same false
    // in both cases.
    commandSucceeds = false;
    allowed = true;
    client->send(
        {"send", "0"}, [&] { return allowed; }, [&](bool ok) { result = ok; });
    settle();
    EXPECT_EQ(result, false) << "an adapter that refuses the command";
}

TEST_F(MediaRemoteClientTest, SeekPositionsBecomeMicroseconds) {
    struct Case {
        double position;
        std::optional<std::string> microseconds;  // none: refused without a run
    };
    // Seconds times a million, rounded: 61.5 gives 61500000, and half a microsecond goes up to 1.
    // Negative zero must print as "0", without a sign. The last value multiplies out to 2 to the
    // power 63 as a double, one more than a signed 64-bit integer can hold, and is refused like
    // negative and non-finite positions.
    const Case cases[] = {
        {0.000125, "125"},
        {0.0000005, "1"},
        {-0.0, "0"},
        {61.5, "61500000"},
        {-1, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {9223372036854.775, std::nullopt},
    };
    for (const auto& c : cases) {
        commands.clear();
        std::optional<bool> result;
        client->seek(c.position, {}, [&](bool ok) { result = ok; });
        settle();
        // Refused positions must be answered as well; a caller is never left waiting.
        ASSERT_TRUE(result) << c.position;
        if (c.microseconds) {
            EXPECT_EQ(commands, (std::vector<std::vector<std::string>>{{"seek", *c.microseconds}}))
                << c.position;
        } else {
            EXPECT_FALSE(*result) << c.position;
            EXPECT_TRUE(commands.empty()) << c.position;
        }
    }
    seekSwitch = false;
    std::optional<bool> result;
    // Ten seconds is a valid position, so the switch is the reason for the refusal. It arrives
    // inside the call, with no settle.
    client->seek(10, {}, [&](bool ok) { result = ok; });
    EXPECT_EQ(result, false);
}

TEST_F(MediaRemoteClientTest, ReadingsOfAGoneClientAreDroppedButCommandsStillAnswer) {
    std::vector<std::string> answers;
    client->read(true, false, collect(answers, "lost"));
    std::optional<bool> sent;
    client->send({"send", "2"}, {}, [&](bool ok) { sent = ok; });
    // Both pieces of work are still queued here and run after the client is gone, so neither may
    // rely on it. The reading's callback is dropped, while the command still runs and reports
    // success.
    client.reset();
    settle();
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(sent, true);
}

TEST_F(MediaRemoteClientTest, TheOwnerIsLookedUpOnTheSendQueueAndTheActionSentFromTheLoop) {
    // The process the reading names as owner. An action is sent only if the lookup for its bundle
    // still lists 42.
    systemAnswer->processIdentifier = 42;
    std::vector<std::int32_t> running{7, 42};
    std::vector<MediaAction> sent;
    std::vector<SystemMediaCommandOutcome> outcomes;
    const auto perform = [&](MediaAction action) {
        // The lookup callback refers to `running` itself, so it returns the table as it stands
        // when the lookup runs, not when the command was given.
        client->readThenPerform(
            true, false, [&](SystemMediaCommandOutcome outcome) { outcomes.push_back(outcome); },
            [&](std::string_view bundle) { return bundle == "mpv" ? running : std::vector<std::int32_t>{}; },
            [&](MediaAction action, std::function<void(bool)> done) {
                sent.push_back(action);
                done(true);
            },
            action);
    };
    perform(MediaAction::next);
    // Read, then looked up: the lookup waits on the send queue, the loop does not.
    v.poll();
    reads->runAll();
    v.poll();
    EXPECT_EQ(sends->size(), 1u);
    EXPECT_TRUE(outcomes.empty());
    // Two commands overlap: each is verified against the table as its own lookup read it.
    perform(MediaAction::previous);
    settle();
    // The owner 42 has left the table although the bundle still has process 7. The action is not
    // passed on to that other process, and the outcome is `noSource`.
    running = {7};
    perform(MediaAction::play);
    settle();
    EXPECT_EQ(sent, (std::vector{MediaAction::next, MediaAction::previous}));
    EXPECT_EQ(outcomes, (std::vector{SystemMediaCommandOutcome::sent, SystemMediaCommandOutcome::sent,
                                     SystemMediaCommandOutcome::noSource}));

    // The client goes while the table is read: the command answers, and nothing is sent.
    running = {42};
    perform(MediaAction::pause);
    v.poll();
    reads->runAll();
    v.poll();
    ASSERT_EQ(sends->size(), 1u);
    client.reset();
    settle();
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(outcomes.back(), SystemMediaCommandOutcome::failed);
    // Four commands, four outcomes: each one is answered once, including the one whose client went
    // away.
    EXPECT_EQ(outcomes.size(), 4u);
}

}  // namespace
