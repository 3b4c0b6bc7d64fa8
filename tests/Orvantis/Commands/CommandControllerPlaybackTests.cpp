/*
 * Drives the controller's transport commands against a scripted adapter: answers queued beforehand
 * serve the owner reading, the send and the read-back, in that order. The checks then compare the
 * command's result with the adapter's record of calls. A virtual clock and a queue that can be
 * held let the settle delay and a late loss of authorization be tested without real waiting.
 */
#include "Orvantis/Commands/CommandControllerFixture.hpp"

namespace commandtest {
namespace {

using Commands = std::vector<std::vector<std::string>>;

TEST_F(CommandControllerTest, TransportAnswersCarryWhatWasReadBack) {
    struct Case {
        std::string action;
        std::optional<platform::BoundedProcessOutput> readBack;  // none: the read fails
        std::string sentNumber;
        std::optional<bool> playing;
        std::optional<std::string> title;
    };
    // When the read-back fails, play and pause report the state the action implies: true and
    // false. A read-back that succeeds wins, so play can report false. For playpause no state is
    // assumed, and a track skip reports none even when the read-back says playing.
    const Case cases[] = {
        {"pause", std::nullopt, "1", false, std::nullopt},
        {"play", adapterPrints(R"({"playing":false,"title":"Song"})"), "0", false, "Song"},
        {"play", adapterPrints("oops", 1), "0", true, std::nullopt},
        {"playpause", adapterPrints(R"({"title":"Song"})"), "2", std::nullopt, "Song"},
        {"next_track", adapterPrints(R"({"playing":true,"title":"Next song"})"), "4", std::nullopt,
         "Next song"},
        {"prev_track", adapterPrints(R"({"playing":true,"title":"Last song"})"), "5", std::nullopt,
         "Last song"},
    };
    for (const auto& c : cases) {
        makeController();
        // Calls are counted from here, so calls recorded earlier do not matter.
        const auto before = adapterCommands().size();
        adapter.answer(adapterPrints(mpvPlaying));
        adapter.answerSuccess("");
        adapter.answer(c.readBack);
        const double started = v.clock.uptime();
        auto result = run(command(c.action));
        ASSERT_TRUE(result) << c.action;
        EXPECT_TRUE(result->ok) << c.action << " " << result->error.value_or("");
        EXPECT_GE(v.clock.uptime() - started, CommandController::transportSettleDelay) << c.action;
        ASSERT_TRUE(result->data) << c.action;
        EXPECT_EQ(result->data->playing, c.playing) << c.action;
        EXPECT_EQ(result->data->currentTrack ? result->data->currentTrack->title : std::nullopt, c.title)
            << c.action;
        EXPECT_FALSE(result->data->volume) << c.action;
        const auto commands = adapterCommands();
        // Three calls per command: owner reading, send, read-back. Index before + 1 is therefore
        // the send.
        ASSERT_EQ(commands.size(), before + 3) << c.action;
        EXPECT_EQ(commands[before + 1], (std::vector<std::string>{"send", c.sentNumber})) << c.action;
    }
}

TEST_F(CommandControllerTest, TheFallbackPlayerCountsForTheReadBack) {
    musicRunning = true;
    adapter.answer(adapterPrints(mpvPlaying));
    adapter.answerSuccess("");
    // The read-back finds nothing playing, so the title has to come from the fourth answer, the
    // Music player's.
    adapter.answer(adapterPrints("null"));
    adapter.answer(adapterPrints(R"({"state":"playing","title":"Music song"})"));
    auto result = run(command("next"));
    ASSERT_TRUE(result && result->ok && result->data && result->data->currentTrack);
    EXPECT_EQ(result->data->currentTrack->title, "Music song");
    EXPECT_FALSE(result->data->playing);
}

TEST_F(CommandControllerTest, TransportWithoutAVerifiedOwnerSendsNothing) {
    // Each reading lacks a usable owner: none at all, a process number that is not the app's, or
    // an app with no running process.
    const std::pair<std::string, std::string> cases[] = {
        {"nothing playing", "null"},
        {"not a running process of the app",
         R"({"bundleIdentifier":"mpv","processIdentifier":99,"playing":true})"},
        {"an app that is not running", R"({"bundleIdentifier":"vlc","processIdentifier":4242})"},
    };
    for (const auto& [name, reading] : cases) {
        makeController();
        const auto before = adapterCommands().size();
        adapter.answer(adapterPrints(reading));
        auto result = run(command("play"));
        ASSERT_TRUE(result) << name;
        EXPECT_EQ(result->error, noSystemSourceText) << name;
        EXPECT_FALSE(result->data) << name;
        EXPECT_EQ(adapterCommands().size(), before + 1) << name << ": read, never sent";
    }
}

TEST_F(CommandControllerTest, AuthorizationWithdrawnBeforeTheSendFailsTheCommand) {
    adapter.answer(adapterPrints(mpvPlaying));
    nowPlayingQueue->holding = true;
    std::optional<CommandResult> answer;
    executeByOwner(
        v.clock, *controller, command("previous_track"), InboundCommandContext{},
        [this] { return authorized; }, [&](CommandResult result) { answer = std::move(result); });
    v.poll();
    authorized = false;
    nowPlayingQueue->holding = false;
    // Running the held work now lets the reading finish after authorization is gone, so the
    // command fails before its send. The lone get in the record proves it.
    for (auto& work : nowPlayingQueue->held) work();
    v.advance(1);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error, "Failed to skip to previous track");
    EXPECT_EQ(adapterCommands(), (Commands{{"get", "--now"}}));
}

}  // namespace
}  // namespace commandtest
