/*
 * Checks how the JSON printed by the now-playing adapter turns into a reading, and how the readers
 * run their tools to get it. The decoding tests hand text straight to `decodeReading`; the process
 * tests queue scripted outputs in an executor and then inspect the requests it recorded. One
 * reader serves a whole test, so artwork it remembers carries over from one decode to the next,
 * and the encode counter shows when it was reused. The seek switch is read from a real file in a
 * temporary folder.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Orvantis/Media/MediaRemoteReader.hpp"
#include "Platform/Simulated/ScriptedProcessExecutor.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/VirtualLoop.hpp"

namespace {

using namespace orvanta;

class MediaRemoteReaderTest : public ::testing::Test {
protected:
    // The artwork encoder is replaced by one that counts its calls and puts "jpeg:" before the
    // bytes. It captures the fixture, so a reader made here must not outlive it, and all such
    // readers share the one `encodes` counter.
    MediaRemoteReader makeReader(MediaRemoteReader::Locations locations = {"/opt/adapter",
                                                                           "/opt/adapter.json"}) {
        return MediaRemoteReader(executor, std::move(locations), v.clock, [this](std::string_view bytes) {
            ++encodes;
            return std::optional<std::string>("jpeg:" + std::string(bytes));
        });
    }
    // 7.0 is the time of the observation; the timeline test expects it back as `observedAt`.
    std::optional<MediaRemoteNowPlayingInfo> decode(const std::string& json) {
        return reader.decodeReading(json, 7.0);
    }

    testsupport::VirtualLoop v;
    platform::ScriptedProcessExecutor executor;
    int encodes = 0;
    // Stays last: its initializer calls `makeReader`, which uses `v.clock` and `executor`, and
    // members are built in declaration order.
    MediaRemoteReader reader = makeReader();
};

TEST_F(MediaRemoteReaderTest, AdapterOutputsBecomeReadings) {
    // "null" is a good answer that says nothing is playing, so it gives a default reading and not
    // a failure.
    auto nothing = decode("null");
    ASSERT_TRUE(nothing);
    EXPECT_EQ(*nothing, MediaRemoteNowPlayingInfo{});

    auto empty = decode("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isSystemSession);
    // `playing` is optional: this check means that no state is known, while the comparisons with
    // false below ask for a known paused state.
    EXPECT_FALSE(empty->playing);
    EXPECT_FALSE(empty->track);
    EXPECT_FALSE(empty->seekTimeline);

    // Without a `playing` flag the rate decides: 0 reads as paused, 1.5 as playing.
    EXPECT_EQ(decode(R"({"playbackRate":0})")->playing, false);
    EXPECT_EQ(decode(R"({"playbackRate":1.5})")->playing, true);
    EXPECT_EQ(decode(R"({"playing":false,"playbackRate":1})")->playing, false) << "the flag wins";

    // A title of nothing but spaces counts as no title. That costs the reading its track, but the
    // playing state and bundle identifier survive.
    auto blank = decode(R"({"title":"   ","playing":true,"bundleIdentifier":"mpv"})");
    ASSERT_TRUE(blank);
    EXPECT_FALSE(blank->track);
    EXPECT_EQ(blank->playing, true);
    EXPECT_EQ(blank->bundleIdentifier, "mpv");

    // A present value of the wrong type spoils the whole object; an odd identifier only itself.
    for (const char* bad : {R"({"title":5})", R"({"playing":"yes"})", R"({"processIdentifier":4294967296})",
                            R"({"duration":"10"})", "[1]", "{", "\"text\""}) {
        // The first four texts are objects with one bad value each; 4294967296 is 2^32, one more
        // than 32 unsigned bits can hold. The last three are no complete JSON object at all: an
        // array, a cut-off brace and a bare string.
        EXPECT_FALSE(decode(bad)) << bad;
    }
    EXPECT_TRUE(decode(R"({"title":null,"contentItemIdentifier":[1]})")) << "null is absent";
}

TEST_F(MediaRemoteReaderTest, SeekTimelinesNeedAPositionADurationAndAnIdentity) {
    // The tail shared by the cases below. Each puts its own fields, ending in a comma, in front
    // and closes the brace after it.
    const std::string item = R"("duration":200,"contentItemIdentifier":"/track/1","title":"Song")";
    // With both positions present, `elapsedTimeNow` (60) wins over `elapsedTime` (50), for the
    // track as well as the timeline.
    auto playingNow = decode(R"({"playing":true,"elapsedTimeNow":60,"elapsedTime":50,)" + item + "}");
    ASSERT_TRUE(playingNow && playingNow->seekTimeline);
    EXPECT_EQ(playingNow->seekTimeline->position, 60);
    EXPECT_EQ(playingNow->seekTimeline->rate, 1);
    EXPECT_EQ(playingNow->seekTimeline->observedAt, 7.0);
    EXPECT_EQ(playingNow->seekTimeline->identity, "content:/track/1");
    EXPECT_EQ(playingNow->track->position, 60);

    // The older position still serves the track, but playback has moved on since it was taken, so
    // no timeline is built on it.
    auto playingStale = decode(R"({"playing":true,"elapsedTime":50,)" + item + "}");
    ASSERT_TRUE(playingStale);
    EXPECT_EQ(playingStale->track->position, 50);
    EXPECT_FALSE(playingStale->seekTimeline) << "a playing session needs the position of now";

    // While paused the position stands still, so `elapsedTime` is enough for a timeline, with rate
    // 0.
    auto paused = decode(R"({"playing":false,"elapsedTime":50,)" + item + "}");
    ASSERT_TRUE(paused && paused->seekTimeline);
    EXPECT_EQ(paused->seekTimeline->position, 50);
    EXPECT_EQ(paused->seekTimeline->rate, 0);

    // All else a timeline needs is here, so the live flag alone is what rules it out.
    EXPECT_FALSE(
        decode(R"({"playing":true,"elapsedTimeNow":6,"isLiveStream":true,)" + item + "}")->seekTimeline);
    EXPECT_FALSE(decode(R"({"elapsedTimeNow":6,)" + item + "}")->seekTimeline) << "playing state unknown";
    // 203 lies past the duration of 200.
    EXPECT_FALSE(decode(R"({"playing":true,"elapsedTimeNow":203,)" + item + "}")->seekTimeline) << "invalid";

    struct Identity {
        std::string fields;
        std::string identity;
    };
    // An identifier wins over the title beside it: the number 42 becomes text, and "  u-7  " is
    // trimmed. With no identifier, the identity is a JSON array of trimmed title, artist and two
    // empty strings for the fields not given.
    const Identity identities[] = {
        {R"("contentItemIdentifier":42,"title":"Song")", "content:42"},
        {R"("uniqueIdentifier":"  u-7  ","title":"Song")", "unique:u-7"},
        {R"("title":" Song ","artist":"Band")", R"(metadata:["Song","Band","",""])"},
    };
    for (const auto& c : identities) {
        auto reading = decode(R"({"playing":false,"elapsedTime":1,"duration":10,)" + c.fields + "}");
        ASSERT_TRUE(reading && reading->seekTimeline) << c.fields;
        EXPECT_EQ(reading->seekTimeline->identity, c.identity);
    }
    EXPECT_FALSE(decode(R"({"playing":false,"elapsedTime":1,"duration":10})")->seekTimeline) << "no identity";
}

TEST_F(MediaRemoteReaderTest, ArtworkIsReencodedOncePerImage) {
    // The artwork text has a space and an escaped line break in it, which must not cost the track
    // its artwork.
    const std::string withArt = R"({"title":"Song","artworkData":"aGVs bG8=\n"})";
    auto first = decode(withArt);
    auto second = decode(withArt);
    ASSERT_TRUE(first && first->track && first->track->artworkData);
    EXPECT_EQ(first->track->artworkMimeType, "image/jpeg");
    EXPECT_EQ(second->track->artworkData, first->track->artworkData);
    EXPECT_EQ(encodes, 1);
    // Without a track the stored artwork stays; a track without artwork forgets it.
    decode(R"({"playing":true})");
    decode(withArt);
    EXPECT_EQ(encodes, 1);
    EXPECT_FALSE(decode(R"({"title":"Other"})")->track->artworkData);
    decode(withArt);
    // The image is the same as before, but the track without artwork made the reader forget it, so
    // the count goes from 1 to 2.
    EXPECT_EQ(encodes, 2);
}

TEST_F(MediaRemoteReaderTest, FailedRunsGiveNoReading) {
    // Answers are used in the order queued. This one carries the same good JSON as the third, so
    // its exit status of 1 alone makes the read fail.
    executor.answer(platform::BoundedProcessOutput{R"({"title":"Song"})", {}, 1});
    executor.answer(std::nullopt);  // time-out, cap or launch failure
    executor.answer(platform::BoundedProcessOutput{R"({"title":"Song"})", {}, 0});
    EXPECT_FALSE(reader.readSystem());
    EXPECT_FALSE(reader.readSystem());
    auto reading = reader.readSystem();
    ASSERT_TRUE(reading);
    const auto runs = executor.runs();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].request.executable, "/opt/adapter");
    EXPECT_EQ(runs[0].request.arguments, (std::vector<std::string>{"/opt/adapter.json", "get", "--now"}));
    EXPECT_EQ(runs[0].request.timeout, 2.0);
    EXPECT_EQ(runs[0].request.stdoutLimit, 12582912);
    EXPECT_EQ(runs[0].request.stderrLimit, 65536);

    // The executor is shared with the first reader, so the count must stay at the three runs
    // above.
    auto missing = makeReader({std::nullopt, "/opt/adapter.json"});
    EXPECT_FALSE(missing.readSystem());
    EXPECT_EQ(executor.runs().size(), 3u) << "no adapter, no process";
}

TEST_F(MediaRemoteReaderTest, TheSeekSwitchMustBeAJsonTrue) {
    testsupport::TemporaryDirectory folder;
    const auto file = folder.path() / "adapter.json";
    const std::pair<std::string, bool> cases[] = {
        {R"({"OrvantaSystemSeekFix":true})", true},
        {R"({"OrvantaSystemSeekFix":"YES"})", false},
        {R"({"OrvantaSystemSeekFix":1})", false},
        {R"({})", false},
        {"not json", false},
    };
    for (const auto& [content, enabled] : cases) {
        // The stream is a temporary: it replaces the old content and is closed at the end of this
        // statement, so the text is on disk before the reader opens the file.
        std::ofstream(file) << content;
        EXPECT_EQ(makeReader({"/opt/adapter", file}).systemSeekFixEnabled(), enabled) << content;
    }
    EXPECT_FALSE(makeReader({"/opt/adapter", folder.path() / "missing.json"}).systemSeekFixEnabled());
}

TEST(MusicNowPlayingReaderTest, TheFallbackPlayersStateAndTrack) {
    auto fast =
        MusicNowPlayingReader::decodeReading(R"({"state":"  FAST FORWARDING \n","title":"A","position":3})");
    // The state is matched without regard to case or surrounding white space, and fast forwarding
    // counts as playing. The bundle identifier below comes from the reader, since the JSON has
    // none.
    ASSERT_TRUE(fast);
    EXPECT_EQ(fast->playing, true);
    EXPECT_FALSE(fast->isSystemSession);
    EXPECT_FALSE(fast->seekTimeline);
    EXPECT_EQ(fast->track->bundleIdentifier, "com.apple.Music");
    EXPECT_EQ(fast->track->position, 3);
    EXPECT_EQ(MusicNowPlayingReader::decodeReading(R"({"state":"paused"})")->playing, false);
    EXPECT_FALSE(MusicNowPlayingReader::decodeReading(R"({"state":"paused"})")->track);
    // The adapter's reading may leave the playing state open; this one is refused without it.
    EXPECT_FALSE(MusicNowPlayingReader::decodeReading(R"({"title":"A"})")) << "no state";

    // The tool keeps its command line; where no such player exists it reports failure.
    platform::ScriptedProcessExecutor executor;
    executor.answer(platform::BoundedProcessOutput{"", {}, 1});
    // The callback says the player is not running, yet the read still starts the tool: one run is
    // recorded, and its exit status of 1 gives no reading.
    MusicNowPlayingReader reader(executor, "/opt/music-tool", [] { return false; });
    EXPECT_FALSE(reader.isAppleMusicRunning());
    EXPECT_FALSE(reader.readAppleMusicNowPlaying());
    const auto runs = executor.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].request.arguments[0], "-l");
    EXPECT_EQ(runs[0].request.arguments[1], "JavaScript");
    EXPECT_EQ(runs[0].request.timeout, 1.2);
}

}  // namespace
