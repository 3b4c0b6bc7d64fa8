/*
 * Runs the system seek route on virtual time against a real `MediaController` whose adapter is
 * scripted. The rig hands out prepared readings one by one and records commands without acting on
 * them, so a seek appears to succeed only if a later reading says so. Each test sets `readings`
 * first, makes one request, then checks the answer, the commands sent and the captured log lines.
 * The switches are read through callbacks when the route asks for them, so they can be changed
 * after the rig is built.
 */
#include <gtest/gtest.h>

#include <deque>

#include "Orvantis/Commands/CommandControllerFixture.hpp"
#include "Orvantis/Media/SystemSeekRoute.hpp"
#include "Support/LogCapture.hpp"

namespace {

using namespace orvanta;

// This one string is the source's identifier in the snapshot, the key in the application map and
// the identifier the target reports back. The three have to agree for a seek to get through.
const std::string seekSource = "mpv:4242:1";

MediaRemoteNowPlayingInfo seekPaused(double position) {
    MediaRemoteNowPlayingInfo info;
    info.isSystemSession = true;
    info.playing = false;
    info.bundleIdentifier = "mpv";
    info.processIdentifier = 4242;
    // The timeline is paused, so a changed position in a later reading comes from the script and
    // not from time passing.
    info.seekTimeline = SystemMediaSeekTimeline{"content:/0", position, 60, false, 0, 0, std::nullopt};
    return info;
}

// One seek route on a scripted player, with its log captured.
struct SeekRouteRig {
    SeekRouteRig() {
        // The starting snapshot allows seeking and has its source selected; each refusal case then
        // spoils one condition.
        snapshot.sources.push_back(MediaSource{.id = seekSource, .bundleIdentifier = "mpv", .canSeek = true});
        snapshot.selectedSourceID = seekSource;
    }

    std::optional<CommandResult> seek(double offset = 10) {
        std::map<std::string, SeekTargetApplication> applications{
            {seekSource, {{4242, "mpv"}, [this] { return running; }, [] { return seekSource; }}}};
        std::optional<CommandResult> answer;
        // The route gets `authorized` and `running` as callbacks, so it can ask again later than
        // the moment of the request. The message identifier is ten characters long, while the
        // expected log lines show its first eight.
        route.seekSystemSession(
            snapshot, applications, MediaSeekRequest{.sourceID = seekSource, .offsetSeconds = offset},
            CommandMessage{.action = "media_seek", .messageId = "0123456789"}, [this] { return authorized; },
            [&](CommandResult result) { answer = std::move(result); });
        // Gives the route at most 100 × 0.05 = 5 virtual seconds. Without an answer by then the
        // result stays empty, which the tests catch before looking inside it.
        for (int i = 0; i < 100 && !answer; ++i) v.advance(0.05);
        return answer;
    }
    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        // Other categories are skipped, so the tests can compare whole lists of lines exactly.
        for (const auto& record : log.sink().records())
            if (record.category == "media-control") lines.push_back(record.message);
        return lines;
    }

    testsupport::VirtualLoop v;
    testsupport::LogCapture log;
    std::shared_ptr<commandtest::LoopQueue> queue = std::make_shared<commandtest::LoopQueue>(v.loop);
    std::deque<MediaRemoteClient::Reading> readings;
    std::vector<std::vector<std::string>> commands;
    MediaSnapshot snapshot;
    bool seekSwitch = true;
    bool switchedOn = true;
    bool authorized = true;
    bool running = true;
    MediaController controller{MediaRemoteClient::Collaborators{
        .clock = v.clock,
        .readQueue = queue,
        .sendQueue = queue,
        .readSystem =
            [this] {
                // No prepared readings means an adapter without an answer.
                if (readings.empty()) return MediaRemoteClient::Reading{};
                auto next = readings.front();
                // The last reading is kept and repeated for all further reads. With positions 20,
                // 20 and 30, the first two reads give 20 and every later one gives 30.
                if (readings.size() > 1) readings.pop_front();
                return next;
            },
        .readFallback = {},
        .isMusicRunning = [] { return false; },
        .runCommand =
            [this](const std::vector<std::string>& words, const std::function<bool()>& mayLaunch) {
                // Recording comes after the launch check, so an empty `commands` shows that
                // nothing was launched.
                if (!mayLaunch()) return false;
                commands.push_back(words);
                return true;
            },
        .systemSeekFixEnabled = [this] { return seekSwitch; },
    }};
    SystemSeekRoute route{SystemSeekRoute::Collaborators{
        .clock = v.clock,
        .controller = controller,
        .configurationRemoteControlEnabled = [this] { return switchedOn; },
        .isSystemSessionOwner =
            [](const MediaRemoteNowPlayingInfo& reading, const MediaTargetApplication& target,
               const std::string&) { return reading.processIdentifier == target.processIdentifier; },
        .snapshotResult =
            [this](const CommandMessage& command, MediaSnapshot media) {
                return CommandResult::success(command, v.clock.wallTime(),
                                              ResultData{.media = std::move(media)});
            },
        .failureResult =
            [this](const CommandMessage& command, std::string error, MediaSnapshot media) {
                // A failure carries the snapshot too, which is how tests can read the delivery
                // state next to an error.
                auto result = CommandResult::failure(command, v.clock.wallTime(), std::move(error));
                result.data = ResultData{.media = std::move(media)};
                return result;
            },
    }};
};

TEST(SystemSeekRouteTest, AConfirmedSeekAnswersWithTheSnapshot) {
    SeekRouteRig t;
    // The target is 20 + 10 = 30, which first shows up on the third read. The route therefore has
    // to keep reading past an unchanged position before it can confirm.
    t.readings = {seekPaused(20), seekPaused(20), seekPaused(30)};
    auto result = t.seek(10);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok) << result->error.value_or("");
    EXPECT_EQ(result->data->media->delivery, MediaDelivery::confirmed);
    EXPECT_EQ(t.commands, (std::vector<std::vector<std::string>>{{"seek", "30000000"}}));
    EXPECT_EQ(t.logLines(),
              (std::vector<std::string>{"request=01234567 route=system-seek target=mpv pid=4242 offset=10.0",
                                        "request=01234567 seekOutcome=confirmed"}));
}

TEST(SystemSeekRouteTest, ASeekNeverSeenThereIsUnconfirmed) {
    SeekRouteRig t;
    // The player stays at 20 although the target is 20 - 10 = 10. The command did go out, so the
    // delivery remains `sent` while the error tells that the effect was not seen.
    t.readings = {seekPaused(20)};
    auto result = t.seek(-10);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->error, "MEDIA_SEEK_UNCONFIRMED");
    EXPECT_EQ(result->data->media->delivery, MediaDelivery::sent);
    EXPECT_EQ(t.commands, (std::vector<std::vector<std::string>>{{"seek", "10000000"}}));
    EXPECT_EQ(t.logLines().front(), "request=01234567 route=system-seek target=mpv pid=4242 offset=-10.0");
}

TEST(SystemSeekRouteTest, RefusalsBeforeAnythingIsSent) {
    struct Case {
        std::string name;
        std::function<void(SeekRouteRig&)> arrange;
        std::string error;
        bool logged;
    };
    // `logged` separates two stages. Refusals based on the snapshot or the target application
    // leave no log lines, while the later ones log the request and then its rejection, two lines
    // in all.
    const Case cases[] = {
        {"the source cannot seek", [](auto& t) { t.snapshot.sources[0].canSeek.reset(); },
         "MEDIA_SEEK_UNAVAILABLE", false},
        {"another source is selected", [](auto& t) { t.snapshot.selectedSourceID = "vlc:1:1"; },
         "MEDIA_SEEK_UNAVAILABLE", false},
        {"the player quit", [](auto& t) { t.running = false; }, "MEDIA_SEEK_UNAVAILABLE", false},
        {"the adapter may not seek", [](auto& t) { t.seekSwitch = false; }, "MEDIA_SEEK_UNAVAILABLE", true},
        {"switched off in the settings", [](auto& t) { t.switchedOn = false; }, "Remote control is disabled",
         true},
        // A seek that waited behind other commands re-checks the phone's own authorization.
        {"the phone was unpaired meanwhile", [](auto& t) { t.authorized = false; },
         "Remote control is disabled", true},
        {"the session belongs to another app", [](auto& t) { t.readings.front()->processIdentifier = 7; },
         "MEDIA_SEEK_UNAVAILABLE", true},
    };
    for (const auto& c : cases) {
        SeekRouteRig t;
        // The reading must be in place before `arrange` runs, since the last case edits the front
        // element. The rig is new for each case, so no switch or log line carries over.
        t.readings = {seekPaused(20)};
        c.arrange(t);
        auto result = t.seek();
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->error, c.error) << c.name;
        EXPECT_TRUE(t.commands.empty()) << c.name;
        EXPECT_EQ(t.logLines().size(), c.logged ? 2u : 0u) << c.name;
        if (c.logged) {
            EXPECT_EQ(t.logLines().back(), "request=01234567 seekOutcome=rejected(\"" + c.error + "\")");
        }
    }
}

}  // namespace
