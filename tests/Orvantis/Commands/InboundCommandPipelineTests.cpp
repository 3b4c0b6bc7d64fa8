/*
 * Drives one command pipeline, built over recording fakes and a virtual clock, and checks where
 * each command ends up. A test passes a message and its connection context to
 * handleCommandMessage, then reads what the channel, the command controller, the pointer
 * controller and the voice input recorded. Work handed to the controller stays open until the test
 * calls its recorded completion, which lets a test act while a command is still running. Some
 * commands are handed over on a later loop turn, so those tests must poll or advance the virtual
 * loop before they look.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "Orvantis/Commands/InboundCommandPipeline.hpp"
#include "Orvantis/Fakes/FakeCommandSignatureVerifier.hpp"
#include "Orvantis/Fakes/FakePairedDevices.hpp"
#include "Orvantis/Fakes/RecordingCommandChannel.hpp"
#include "Orvantis/Fakes/RecordingCommandController.hpp"
#include "Orvantis/Fakes/RecordingNowPlayingCache.hpp"
#include "Orvantis/Fakes/RecordingPointerController.hpp"
#include "Orvantis/Fakes/RecordingVoiceInput.hpp"
#include "Orvantis/Wire/MediaKeyRequest.hpp"
#include "Platform/Simulated/SimulatedPermissions.hpp"
#include "Support/VirtualLoop.hpp"

namespace orvanta {
namespace {

const std::string pipelinePhone = "a0000000-0000-4000-8000-000000000001";
const std::string pipelineOtherPhone = "b0000000-0000-4000-8000-000000000002";

// Each call draws a new random connection id, so two calls with one device id stand for two
// connections of the same phone.
InboundCommandContext pipelineContextOf(const std::string& deviceID, bool withinWindow = true) {
    return InboundCommandContext{.connectionID = base::Uuid::random(),
                                 .deviceID = deviceID,
                                 .peerDisplayName = "Phone",
                                 .isWithinCommandWindow = withinWindow};
}

// With the default id, two calls for the same action produce a repeat of the same message; a test
// that wants separate commands must pass separate ids. The timestamp is a constant, and whether a
// command is in time comes from the context's isWithinCommandWindow flag instead.
CommandMessage commandOf(const std::string& action, std::optional<std::string> messageId = "m-1") {
    return CommandMessage{action, std::nullopt, 1.7e9, "sig", std::nullopt, std::nullopt, "2.0", messageId};
}

// Holds the pipeline and everything it refers to. Members are destroyed in reverse order, so the
// pipeline, declared after the fakes and the loop, lets go of its reference before they are gone.
class InboundCommandPipelineTests : public ::testing::Test {
protected:
    testsupport::VirtualLoop virtualLoop;
    fakes::FakeCommandSignatureVerifier signatures;
    orvanta::fakes::FakePairedDevices pairedDevices;
    fakes::RecordingCommandChannel channel;
    fakes::RecordingVoiceInput voice;
    orvanta::fakes::RecordingPointerController pointer;
    orvanta::fakes::RecordingCommandController commands;
    orvanta::fakes::RecordingNowPlayingCache nowPlaying;
    platform::SimulatedPermissions permissions;
    PermissionHelper permissionHelper{permissions};
    // Read through a lambda each time the pipeline asks, so changing it mid-test affects commands
    // already handed over.
    bool remoteControlEnabled = true;
    // A shared pointer held by the fixture, so a test can reset it and see how callbacks behave
    // once the pipeline is gone.
    std::shared_ptr<InboundCommandPipeline> pipeline = InboundCommandPipeline::create(
        signatures,
        {pairedDevices, channel, voice, pointer, commands, commands.mediaSessions(), permissionHelper,
         nowPlaying, [this] { return remoteControlEnabled; }},
        virtualLoop.clock);
    // One fixed connection for the whole test: commands sent with it count as coming from the same
    // connection.
    InboundCommandContext context = pipelineContextOf(pipelinePhone);

    // Both phones start out paired; tests about authorisation narrow or empty this set themselves.
    InboundCommandPipelineTests() { pairedDevices.paired = {pipelinePhone, pipelineOtherPhone}; }

    double wallNow() const { return virtualLoop.clock.wallTime(); }

    // Finishes a recorded command the way the controller would. The index follows arrival order,
    // and at() throws if the command was not handed over, so a routing mistake shows up here.
    void completeCommand(std::size_t index, CommandResult result) {
        commands.executions.at(index).completion(std::move(result));
    }
    // Stamped with the virtual wall time at the moment of the call, so answers built before and
    // after an advance differ in their timestamp.
    CommandResult answerTo(const CommandMessage& command) {
        return CommandResult::success(command, wallNow());
    }
};

TEST_F(InboundCommandPipelineTests, RoutesOrDropsEachCommandAsItsChecksSay) {
    // The defaults describe a command that is dropped in silence: nothing sent and nobody called.
    // Each case names just its departures from that.
    struct Case {
        const char* name;
        CommandMessage command;
        bool signatureAccepted = true;
        bool withinWindow = true;
        std::size_t sent = 0;
        // Empty together with sent = 1 means a successful answer, as for the ping.
        std::optional<std::string> error = std::nullopt;
        std::size_t toCommandController = 0;
        std::size_t toPointer = 0;
        std::size_t toVoice = 0;
        // One at most here, because no case completes its command; completing one adds a second
        // invalidation.
        int nowPlayingInvalidations = 0;
    };
    // Being late is answered for "play" but not for the frequent pointer actions, which stay
    // quiet. Most actions need a non-empty message id, while quiet pointer actions and the field
    // read do without. Names match by case: "pointer_Click" is not taken for "pointer_click", so
    // it goes to the command controller and invalidates now-playing as "play" does.
    const Case cases[] = {
        {.name = "bad signature", .command = commandOf("play"), .signatureAccepted = false},
        {.name = "outside the window",
         .command = commandOf("play"),
         .withinWindow = false,
         .sent = 1,
         .error = "COMMAND_TIMESTAMP_OUT_OF_RANGE"},
        {.name = "quiet pointer outside the window",
         .command = commandOf("pointer_move"),
         .withinWindow = false},
        {.name = "quiet pointer", .command = commandOf("pointer_scroll"), .toPointer = 1},
        {.name = "quiet pointer without message id",
         .command = commandOf("pointer_heartbeat", std::nullopt),
         .toPointer = 1},
        {.name = "no message id", .command = commandOf("media_control", std::nullopt)},
        {.name = "empty message id", .command = commandOf("play", "")},
        {.name = "field read without message id",
         .command = commandOf("voice_input_read_field", std::nullopt),
         .toVoice = 1},
        {.name = "voice", .command = commandOf("voice_input_start"), .toVoice = 1},
        {.name = "ping", .command = commandOf("ping"), .sent = 1},
        {.name = "pointer command", .command = commandOf("pointer_click"), .toPointer = 1},
        {.name = "media command",
         .command = commandOf("play"),
         .toCommandController = 1,
         .nowPlayingInvalidations = 1},
        {.name = "transport alias",
         .command = commandOf("prev_track"),
         .toCommandController = 1,
         .nowPlayingInvalidations = 1},
        {.name = "status query", .command = commandOf("get_status"), .toCommandController = 1},
        {.name = "held media key", .command = commandOf("media_key_hold"), .toCommandController = 1},
        {.name = "unknown action is the controller's to refuse",
         .command = commandOf("pointer_Click"),
         .toCommandController = 1,
         .nowPlayingInvalidations = 1},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        channel.sent.clear();
        commands.executions.clear();
        pointer.handled.clear();
        voice.taken.clear();
        nowPlaying.invalidations = 0;
        // Most cases share the id "m-1". Shutting down forgets earlier entries, so a case is not
        // answered from the one before it; the pipeline still accepts commands afterwards.
        pipeline->shutdown();
        signatures.accept = testCase.signatureAccepted;

        pipeline->handleCommandMessage(testCase.command,
                                       pipelineContextOf(pipelinePhone, testCase.withinWindow));
        // Gives commands that wait for the next loop turn the chance to arrive; without it
        // "media_key_hold" would look as if it had been dropped.
        virtualLoop.poll();

        // Must stop the test on a mismatch, since front() below needs an element. It leaves the
        // whole test, so the remaining cases do not run either.
        ASSERT_EQ(channel.sent.size(), testCase.sent);
        if (testCase.sent) {
            const auto& result = channel.sent.front().result;
            EXPECT_EQ(result.ok, !testCase.error);
            EXPECT_EQ(result.error, testCase.error);
            EXPECT_EQ(result.action, testCase.command.action);
            EXPECT_EQ(result.messageId, testCase.command.messageId);
            EXPECT_EQ(result.timestamp, wallNow());
            EXPECT_FALSE(result.data);
        }
        EXPECT_EQ(commands.executions.size(), testCase.toCommandController);
        EXPECT_EQ(pointer.handled.size(), testCase.toPointer);
        EXPECT_EQ(voice.taken.size(), testCase.toVoice);
        EXPECT_EQ(nowPlaying.invalidations, testCase.nowPlayingInvalidations);
    }
}

TEST_F(InboundCommandPipelineTests, RejectedSignatureLeavesNoTraceSoACorrectRetryRuns) {
    signatures.accept = false;
    pipeline->handleCommandMessage(commandOf("play"), context);
    // The signature is judged before the message is remembered. Had the rejected message left an
    // entry, the retry with the same id would count as a duplicate and never run.
    EXPECT_EQ(pipeline->deduplicator().entryCount(), 0u);
    ASSERT_EQ(signatures.calls.size(), 1u);
    EXPECT_EQ(signatures.calls[0].deviceID, pipelinePhone);

    signatures.accept = true;
    pipeline->handleCommandMessage(commandOf("play"), context);
    EXPECT_EQ(commands.executions.size(), 1u);
}

TEST_F(InboundCommandPipelineTests, DuplicateWhileRunningIsAnsweredToEveryWaitingConnectionOnce) {
    const auto secondConnection = pipelineContextOf(pipelinePhone);
    pipeline->handleCommandMessage(commandOf("play"), context);
    pipeline->handleCommandMessage(commandOf("play"), secondConnection);
    // A repeat from a connection that is already waiting adds no second waiter: three messages
    // give one execution and two answers.
    pipeline->handleCommandMessage(commandOf("play"), secondConnection);
    ASSERT_EQ(commands.executions.size(), 1u);
    EXPECT_TRUE(channel.sent.empty());

    completeCommand(0, answerTo(commandOf("play")));
    ASSERT_EQ(channel.sent.size(), 2u);
    EXPECT_EQ(channel.sent[0].connectionID, context.connectionID);
    EXPECT_EQ(channel.sent[1].connectionID, secondConnection.connectionID);
    // Both connections get the one result, not a copy stamped anew for each.
    EXPECT_EQ(channel.sent[0].result.timestamp, channel.sent[1].result.timestamp);
    EXPECT_EQ(nowPlaying.invalidations, 2);  // before the command and again when it completed
}

TEST_F(InboundCommandPipelineTests, StoredResultIsReplayedUnchangedButStatusAnswersAreNot) {
    pipeline->handleCommandMessage(commandOf("play"), context);
    auto original = answerTo(commandOf("play"));
    // Gives the answer a payload, so the comparison of the replay covers data as well as the
    // outcome.
    original.data = ResultData{.playing = true};
    completeCommand(0, original);

    // Moves the clock so that an answer built afresh would carry a later timestamp than the stored
    // one.
    virtualLoop.advance(30);
    const auto retryConnection = pipelineContextOf(pipelinePhone);
    pipeline->handleCommandMessage(commandOf("play"), retryConnection);
    EXPECT_EQ(commands.executions.size(), 1u);
    ASSERT_EQ(channel.sent.size(), 2u);
    EXPECT_EQ(channel.sent[1].connectionID, retryConnection.connectionID);
    EXPECT_EQ(channel.sent[1].result.toJson(), original.toJson());

    pipeline->handleCommandMessage(commandOf("get_status", "s-1"), context);
    // Index 1, because the "play" above was execution 0 and did not run again.
    completeCommand(1, answerTo(commandOf("get_status", "s-1")));
    pipeline->handleCommandMessage(commandOf("get_status", "s-1"), context);
    // One "play" and two status queries. The second query has the same id as a finished one and
    // still runs, since a replayed status could be out of date.
    EXPECT_EQ(commands.executions.size(), 3u);
}

TEST_F(InboundCommandPipelineTests, PingIsReplayedAndOneMessageIdFromTwoPhonesRunsTwice) {
    pipeline->handleCommandMessage(commandOf("ping"), context);
    // Without this step a fresh ping answer and a replayed one would have equal timestamps, and
    // the check below would prove nothing.
    virtualLoop.advance(1);
    pipeline->handleCommandMessage(commandOf("ping"), context);
    ASSERT_EQ(channel.sent.size(), 2u);
    EXPECT_EQ(channel.sent[1].result.timestamp, channel.sent[0].result.timestamp);

    pipeline->handleCommandMessage(commandOf("play", "p-1"), context);
    // Message ids are told apart per phone, so one phone's "p-1" must not swallow another's.
    pipeline->handleCommandMessage(commandOf("play", "p-1"), pipelineContextOf(pipelineOtherPhone));
    EXPECT_EQ(commands.executions.size(), 2u);
}

// No reply is set on the pointer fake, so the first click gets no result to store. The repeat is
// then treated as a duplicate of a running command: it is neither handled nor answered.
TEST_F(InboundCommandPipelineTests, PointerCommandHandledWithoutReplyKeepsItsEntryInFlight) {
    pipeline->handleCommandMessage(commandOf("pointer_click"), context);
    pipeline->handleCommandMessage(commandOf("pointer_click"), context);
    EXPECT_EQ(pointer.handled.size(), 1u);
    EXPECT_TRUE(channel.sent.empty());
    // An entry without a result does not block its id forever: after 180.01 seconds the same
    // message is handled as new.
    virtualLoop.advance(180.01);
    pipeline->handleCommandMessage(commandOf("pointer_click"), context);
    EXPECT_EQ(pointer.handled.size(), 2u);
}

// The pointer controller's reply alone does not finish a session start. The answer waits for the
// channel's negotiation and then for binding the token to the session.
TEST_F(InboundCommandPipelineTests, SessionStartIsAnsweredAfterTheRealtimeNegotiation) {
    struct Case {
        const char* name;
        bool negotiated;
        // Makes no difference when the negotiation fails, as there is no token to bind.
        bool bindSucceeds;
        std::optional<std::string> error = std::nullopt;
    };
    const Case cases[] = {
        {"negotiated and bound", true, true, std::nullopt},
        {"negotiation failed", false, true, "POINTER_REALTIME_UNAVAILABLE"},
        {"session replaced meanwhile", true, false, "POINTER_SESSION_INVALIDATED"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        channel.sent.clear();
        channel.negotiations.clear();
        pointer.endedConnections.clear();
        // All three cases send the same message, so the stored answer of one must be forgotten
        // before the next.
        pipeline->shutdown();
        pointer.activeSession = 77;
        pointer.bindSucceeds = testCase.bindSucceeds;
        pointer.reply = [this](const CommandMessage& command) {
            auto result = answerTo(command);
            result.data = ResultData{.volume = 3};  // not kept in the final answer
            return result;
        };

        pipeline->handleCommandMessage(commandOf("pointer_session_start"), context);
        ASSERT_EQ(channel.negotiations.size(), 1u);
        EXPECT_EQ(channel.negotiations[0].sessionID, 77u);
        EXPECT_TRUE(channel.sent.empty());

        // Separates the time of the pointer's reply from the end of the negotiation; the answer
        // must carry the later time.
        virtualLoop.advance(2);
        PointerSessionParameters parameters{.protocolVersion = 3, .realtimeToken = "token"};
        // An empty optional is how the channel reports that the negotiation failed.
        channel.negotiations[0].completion(testCase.negotiated ? std::optional(parameters) : std::nullopt);

        ASSERT_EQ(channel.sent.size(), 1u);
        const auto& result = channel.sent[0].result;
        EXPECT_EQ(result.ok, !testCase.error);
        EXPECT_EQ(result.error, testCase.error);
        EXPECT_EQ(result.messageId, "m-1");
        EXPECT_EQ(result.timestamp, wallNow());
        if (testCase.error) {
            EXPECT_FALSE(result.data);
            // On either failure the session opened for this connection is ended again, so the
            // phone is not told of an error while its session lives on.
            EXPECT_EQ(pointer.endedConnections,
                      (std::vector<std::optional<base::Uuid>>{context.connectionID}));
        } else {
            ASSERT_TRUE(result.data);
            EXPECT_EQ(result.data->toJson(), (ResultData{.pointerSession = parameters}.toJson()));
            // The list is not cleared between cases, so the last entry is the one that belongs to
            // this case.
            EXPECT_EQ(pointer.boundTokens.back(), "token");
        }
    }
}

TEST_F(InboundCommandPipelineTests, SessionStartWithoutActiveSessionIsAnsweredAtOnce) {
    // activeSession is left unset here, so there is nothing to negotiate and the pointer's own
    // reply goes out directly.
    pointer.reply = [this](const CommandMessage& command) { return answerTo(command); };
    pipeline->handleCommandMessage(commandOf("pointer_session_start"), context);
    EXPECT_TRUE(channel.negotiations.empty());
    EXPECT_EQ(channel.sent.size(), 1u);
}

TEST_F(InboundCommandPipelineTests, AuthorisationNeedsSwitchReadyConnectionAndPairedPhone) {
    pairedDevices.paired = {pipelinePhone};
    pipeline->handleCommandMessage(commandOf("volume"), context);
    // The controller receives a check to call, not a decision made once. The same copy is asked
    // again after each change below and must give the current answer.
    auto isAuthorized = commands.executions.at(0).isAuthorized;
    EXPECT_TRUE(isAuthorized());

    remoteControlEnabled = false;
    EXPECT_FALSE(isAuthorized());
    remoteControlEnabled = true;
    channel.ready = false;
    EXPECT_FALSE(isAuthorized());
    channel.ready = true;
    pairedDevices.paired.clear();
    EXPECT_FALSE(isAuthorized());
    // Pairs the phone again so that, after the reset, the missing pipeline is the one reason left
    // for a refusal.
    pairedDevices.paired = {pipelinePhone};

    auto completion = commands.executions.at(0).completion;
    // The copied check and completion outlive the pipeline. They must notice that it is gone: the
    // check refuses, and the late completion sends nothing.
    pipeline.reset();
    EXPECT_FALSE(isAuthorized());
    completion(answerTo(commandOf("volume")));
    EXPECT_TRUE(channel.sent.empty());
}

TEST_F(InboundCommandPipelineTests, TheControllersCommandsPassTheGateAndPermissionBeforeTheirOwner) {
    const std::string disabled = "Remote control is disabled";
    const std::string eventDenied(PermissionHelper::eventPostingDenied);
    // Builds the JSON value of a held media key, so that its press and its release can be tried
    // under the same missing permission.
    const auto heldKey = [](MediaKeyRequest::HoldPhase phase) {
        MediaKeyRequest request;
        request.sourceID = "system";
        request.holdPhase = phase;
        return request.toJson().dump();
    };
    // By default all conditions are met. An empty refusal means the command must reach its owner
    // without an answer from the pipeline.
    struct Case {
        const char* name;
        std::string action;
        std::optional<std::string> value;
        bool remoteControl = true;
        bool phonePaired = true;
        bool canPostEvents = true;
        std::optional<std::string> refusal = std::nullopt;
    };
    // The switch stops "play" but not status queries or the keep-awake setting. Event posting is
    // required to press a held key but not to let it go, as refusing the release could leave the
    // key down.
    const Case cases[] = {
        {"transport while remote control is off", "play", std::nullopt, false, true, true, disabled},
        {"media control from a phone no longer paired", "media_control", "{}", true, false, true, disabled},
        {"keep-awake while off, which reads the switch itself", "keep_awake_configure", "{}", false},
        {"status while off", "get_status", std::nullopt, false},
        {"media status while off", "media_status", "{}", false},
        {"volume key without event posting", "volume_key", "{}", true, true, false, eventDenied},
        {"held key pressed without event posting", "media_key_hold",
         heldKey(MediaKeyRequest::HoldPhase::begin), true, true, false, eventDenied},
        {"held key let go without event posting", "media_key_hold", heldKey(MediaKeyRequest::HoldPhase::end),
         true, true, false},
    };
    int messages = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        channel.sent.clear();
        commands.executions.clear();
        remoteControlEnabled = c.remoteControl;
        pairedDevices.paired.clear();
        if (c.phonePaired) pairedDevices.paired.insert(pipelinePhone);
        permissions.setCanPostEvents(c.canPostEvents);
        // A new id for each case, "gate-1", "gate-2" and so on, keeps them apart without a
        // shutdown in between.
        auto command = commandOf(c.action, "gate-" + std::to_string(++messages));
        if (c.value) command.value = *c.value;

        pipeline->handleCommandMessage(command, context);
        virtualLoop.poll();

        if (c.refusal) {
            EXPECT_TRUE(commands.executions.empty()) << "a refused command never reaches its owner";
            ASSERT_EQ(channel.sent.size(), 1u);
            EXPECT_EQ(channel.sent.front().result.error, c.refusal);
        } else {
            EXPECT_TRUE(channel.sent.empty());
            ASSERT_EQ(commands.executions.size(), 1u);
            EXPECT_EQ(commands.executions.front().command.action, c.action);
        }
    }
}

TEST_F(InboundCommandPipelineTests, MediaCommandsReachTheSessionsOnTheNextTurnWithTheDispatchTime) {
    auto command = commandOf("media_status");
    command.value = std::string("{}");
    // Uptime, not wall time: the execution must carry the moment the command was dispatched,
    // although it is handed over on a later turn.
    const double dispatched = virtualLoop.clock.uptime();
    pipeline->handleCommandMessage(command, context);
    EXPECT_TRUE(commands.executions.empty());
    virtualLoop.advance(0.5);
    ASSERT_EQ(commands.executions.size(), 1u);
    EXPECT_DOUBLE_EQ(commands.executions.front().receiveTime, dispatched);
    EXPECT_EQ(commands.executions.front().context.connectionID, context.connectionID);

    // Gone before its turn, the router hands nothing over.
    pipeline->handleCommandMessage(commandOf("media_status", "m-2"), context);
    // The hand-over is already queued at this point. When its turn comes it finds no pipeline, so
    // the count stays at the one execution from above.
    pipeline.reset();
    virtualLoop.poll();
    EXPECT_EQ(commands.executions.size(), 1u);
}

TEST_F(InboundCommandPipelineTests, VoiceReplyReachesTheReceivingConnection) {
    pipeline->handleCommandMessage(commandOf("voice_input_read_field", std::nullopt), context);
    pipeline->handleCommandMessage(commandOf("voice_input_read_field", std::nullopt), context);
    // Without a message id there is nothing to recognise a duplicate by, so two equal reads both
    // reach the voice input.
    ASSERT_EQ(voice.taken.size(), 2u);
    voice.taken[0].completion(answerTo(commandOf("voice_input_read_field", std::nullopt)));
    ASSERT_EQ(channel.sent.size(), 1u);
    EXPECT_EQ(channel.sent[0].deviceID, pipelinePhone);
    EXPECT_EQ(channel.sent[0].connectionID, context.connectionID);
}

TEST_F(InboundCommandPipelineTests, NonFiniteValuesNeverReachAStoredOrSentResult) {
    pipeline->handleCommandMessage(commandOf("play"), context);
    auto result = answerTo(commandOf("play"));
    // JSON has no way to write NaN. Just the bad field is to be dropped: the duration becomes
    // empty while the position of 4.0 survives.
    result.data =
        ResultData{.currentTrack = TrackInfo{.title = "T", .duration = std::nan(""), .position = 4.0}};
    completeCommand(0, result);

    pipeline->handleCommandMessage(commandOf("play"), context);
    // The first answer went out on completion and the second is the replay, so the loop below
    // checks both the sent and the stored result.
    ASSERT_EQ(channel.sent.size(), 2u);
    for (const auto& sent : channel.sent) {
        EXPECT_TRUE(base::encodeJson(sent.result.toJson()).has_value());
        EXPECT_EQ(sent.result.data->currentTrack->duration, std::nullopt);
        EXPECT_EQ(sent.result.data->currentTrack->position, 4.0);
    }
}

}  // namespace
}  // namespace orvanta
