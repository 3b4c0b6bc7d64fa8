/*
 * Sends voice commands to a VoiceInputSessionController and checks the code that comes back for
 * each. Helpers build a JSON payload, handleCommand takes it, and the reply lands in a shared slot
 * that voiceCode reads, so a test can tell an immediate answer from one still waiting. The
 * scripted sink plays the capture of the text field and the scripted target plays the writing to
 * it; tests complete, fail or hold those steps by hand, and move time with a virtual clock. A
 * start must have captured a target before sink->last is used, and sink is valid only while its
 * controller lives.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "Orvantis/Voice/ScriptedVoiceTarget.hpp"
#include "Orvantis/Voice/VoiceInputSessionController.hpp"
#include "Support/VirtualLoop.hpp"

namespace orvanta {
namespace {

using testing::ScriptedVoiceSink;
using testing::ScriptedVoiceTarget;

const std::string voicePhone = "a0000000-0000-4000-8000-000000000001";
const std::string voiceOtherPhone = "b0000000-0000-4000-8000-000000000002";
const std::string sessionA = "11111111-1111-4111-8111-111111111111";
const std::string sessionB = "22222222-2222-4222-8222-222222222222";
const std::string commitA = "33333333-3333-4333-8333-333333333333";
const std::string commitB = "44444444-4444-4444-8444-444444444444";

// What the voicePhone got: "ok", an error code, or "waiting" while no reply came yet.
using Answer = std::shared_ptr<std::optional<CommandResult>>;
// A failure that carries no error code shows as "?", which matches none of the expected strings,
// so the comparison fails instead of passing unnoticed.
std::string voiceCode(const Answer& answer) {
    if (!answer->has_value()) return "waiting";
    return (*answer)->ok ? "ok" : (*answer)->error.value_or("?");
}

class VoiceInputSessionControllerTests : public ::testing::Test {
protected:
    // The declaration order matters: controller is initialised through makeController, which uses
    // virtualLoop and assigns sink, so both must come first. With sink declared below controller,
    // its nullptr initialiser would run later and wipe the pointer. Destruction runs in reverse,
    // so the controller goes before the loop whose clock it was given.
    testsupport::VirtualLoop virtualLoop;
    ScriptedVoiceSink* sink = nullptr;
    std::unique_ptr<VoiceInputSessionController> controller = makeController(8192);
    InboundCommandContext context{.connectionID = base::Uuid::random(), .deviceID = voicePhone};
    // Passed along by sendValue with each command, so a test can flip it between two commands.
    bool remoteControlEnabled = true;

    // The raw pointer is taken before ownership moves into the controller, since it could not be
    // reached afterwards. A second call points sink at the new controller's sink, so script
    // settings such as holdCaptures must be set again after it.
    std::unique_ptr<VoiceInputSessionController> makeController(std::size_t capacity) {
        auto owned = std::make_unique<ScriptedVoiceSink>();
        sink = owned.get();
        return std::make_unique<VoiceInputSessionController>(virtualLoop.clock, std::move(owned), capacity);
    }

    // sessionID is written last and therefore wins over one passed in extra.
    static std::string payload(const std::string& session, base::Json extra = base::Json::object()) {
        extra["sessionID"] = session;
        return extra.dump();
    }

    // The device id is separate from the connection context so that a test can make the two
    // disagree or leave the id out. The other message fields are the same in each command, so a
    // resend differs from its first sending in nothing at all.
    Answer sendValue(const std::string& action, std::optional<std::string> value,
                     const InboundCommandContext& from, std::optional<std::string> deviceId) {
        // The callback shares ownership of the slot, because a reply may come long after this
        // function has returned, or not come at all. A reply given inside handleCommand is already
        // in the slot on return.
        auto answer = std::make_shared<std::optional<CommandResult>>();
        CommandMessage command{action, std::nullopt, 1.7e9, "sig", std::nullopt, deviceId, "2.0", "m-1"};
        if (value) command.value = *value;
        const bool taken =
            controller->handleCommand(command, from, remoteControlEnabled,
                                      [answer](CommandResult result) { *answer = std::move(result); });
        EXPECT_TRUE(taken);
        return answer;
    }
    // Uses the same device id for the command and its connection, so the route check passes and
    // the test reaches the session rules. Without a from argument the command comes from the
    // fixture's own phone.
    Answer send(const std::string& action, const std::string& session,
                base::Json extra = base::Json::object(),
                std::optional<InboundCommandContext> from = std::nullopt) {
        const auto& source = from ? *from : context;
        return sendValue(action, payload(session, std::move(extra)), source, source.deviceID);
    }
    Answer start(const std::string& session, bool live = false) {
        return send("voice_input_start", session, {{"liveOutput", live}});
    }
    Answer update(const std::string& session, int revision, const std::string& text) {
        return send("voice_input_update", session, {{"revision", revision}, {"text", text}});
    }
    // Revision 0 suits a session that has accepted no update. After an accepted update the commit
    // must name a revision that is not older, as OlderRevisionsAreStale shows.
    Answer commit(const std::string& session, const std::string& text, const std::string& commitID = commitA,
                  int revision = 0) {
        return send("voice_input_commit", session,
                    {{"text", text}, {"commitID", commitID}, {"revision", revision}});
    }
    Answer cancel(const std::string& session) { return send("voice_input_cancel", session); }
    Answer read(const std::string& session) { return send("voice_input_read_field", session); }
    Answer replace(const std::string& session, const std::string& text, const std::string& snapshotID,
                   const std::string& commitID = commitA) {
        return send("voice_input_replace_field", session,
                    {{"text", text}, {"commitID", commitID}, {"snapshotID", snapshotID}});
    }
};

TEST_F(VoiceInputSessionControllerTests, OtherActionsAreNotTaken) {
    CommandMessage command{"ping", std::nullopt, 1.7e9, "sig", std::nullopt, voicePhone, "2.0", "m-1"};
    // An action that is not taken must also leave the reply callback alone, so that whoever
    // handles it next can answer; FAIL() catches a stray call.
    EXPECT_FALSE(controller->handleCommand(command, context, true, [](CommandResult) { FAIL(); }));
}

TEST_F(VoiceInputSessionControllerTests, RefusesCommandsFromTheWrongRouteOrPhoneFirst) {
    // Three ways to fail the same check: a realtime UDP route, a command without a device id, and
    // a device id that differs from the connection's.
    auto udp = context;
    udp.routeKind = ConnectionRouteKind::udpRealtime;
    EXPECT_EQ(voiceCode(sendValue("voice_input_start", payload(sessionA), udp, voicePhone)),
              "VOICE_INPUT_TRANSPORT_REQUIRED");
    EXPECT_EQ(voiceCode(sendValue("voice_input_start", payload(sessionA), context, std::nullopt)),
              "VOICE_INPUT_TRANSPORT_REQUIRED");
    EXPECT_EQ(voiceCode(sendValue("voice_input_start", payload(sessionA), context, voiceOtherPhone)),
              "VOICE_INPUT_TRANSPORT_REQUIRED");
    // Even a value that would not decode: the route is checked before anything else.
    EXPECT_EQ(voiceCode(sendValue("voice_input_start", "nonsense", udp, voicePhone)),
              "VOICE_INPUT_TRANSPORT_REQUIRED");
    // The sink notes one liveOutput value per capture, so an empty list proves that no refused
    // start touched the field.
    EXPECT_TRUE(sink->liveOutputs.empty());
}

TEST_F(VoiceInputSessionControllerTests, RemoteControlOffEndsSessionsAndAnswersDisabled) {
    ASSERT_EQ(voiceCode(start(sessionA)), "ok");
    remoteControlEnabled = false;
    // The update itself would be valid. The switch is looked at on each command, and finding it
    // off ends the running session as well as refusing the command.
    EXPECT_EQ(voiceCode(update(sessionA, 1, "hi")), "VOICE_INPUT_DISABLED");
    EXPECT_FALSE(controller->hasActiveSession());
}

TEST_F(VoiceInputSessionControllerTests, RefusesPayloadsThatAreTooLongOrCarryTheWrongKeys) {
    EXPECT_EQ(voiceCode(sendValue("voice_input_start", std::string(65537, ' '), context, voicePhone)),
              "VOICE_INPUT_INVALID_PAYLOAD");
    EXPECT_EQ(voiceCode(sendValue("voice_input_start", std::nullopt, context, voicePhone)),
              "VOICE_INPUT_INVALID_PAYLOAD");
    // From here on the session is valid, so the refusals come from the keys alone: a commit
    // without commitID, an update with a commit's key, a commit with a snapshotID and a replace
    // without one. None of them may end the session, which the last line checks.
    ASSERT_EQ(voiceCode(start(sessionA)), "ok");
    EXPECT_EQ(voiceCode(send("voice_input_commit", sessionA, {{"text", "x"}})),
              "VOICE_INPUT_INVALID_PAYLOAD");
    EXPECT_EQ(voiceCode(send("voice_input_update", sessionA, {{"commitID", commitA}})),
              "VOICE_INPUT_INVALID_PAYLOAD");
    EXPECT_EQ(voiceCode(send("voice_input_commit", sessionA,
                             {{"text", "x"}, {"commitID", commitA}, {"snapshotID", commitB}})),
              "VOICE_INPUT_INVALID_PAYLOAD");
    EXPECT_EQ(voiceCode(send("voice_input_replace_field", sessionA, {{"text", "x"}, {"commitID", commitA}})),
              "VOICE_INPUT_INVALID_PAYLOAD");
    EXPECT_TRUE(controller->hasActiveSession());
}

TEST_F(VoiceInputSessionControllerTests, StartIsRepeatableButOneSessionOwnsTheField) {
    ASSERT_EQ(voiceCode(start(sessionA)), "ok");
    // A resent start is answered from the running session without a second capture, hence one
    // entry in liveOutputs. It has to repeat the same liveOutput: asking for true after false is a
    // different request and is refused.
    EXPECT_EQ(voiceCode(start(sessionA)), "ok");
    EXPECT_EQ(voiceCode(start(sessionA, true)), "VOICE_INPUT_INVALID_PAYLOAD");
    EXPECT_EQ(sink->liveOutputs.size(), 1u);

    InboundCommandContext other{.connectionID = base::Uuid::random(), .deviceID = voiceOtherPhone};
    EXPECT_EQ(voiceCode(send("voice_input_start", sessionB, {}, other)), "VOICE_INPUT_SESSION_BUSY");

    // The same voicePhone moving on to a new session ends the old one.
    EXPECT_EQ(voiceCode(start(sessionB)), "ok");
    // Session A was ended by its own phone's move to B, so cancelling it is still answered "ok",
    // but its id cannot be started again.
    EXPECT_EQ(voiceCode(cancel(sessionA)), "ok");
    EXPECT_EQ(voiceCode(start(sessionA)), "VOICE_INPUT_SESSION_CLOSED");
}

TEST_F(VoiceInputSessionControllerTests, AFailedCaptureEndsTheSessionForGood) {
    // The scripted outcome serves one capture. Session A uses it up, so the later start of session
    // B gets the sink's normal success.
    sink->captures.push_back(std::unexpected(VoiceInputIssue::secureInput));
    EXPECT_EQ(voiceCode(start(sessionA)), "VOICE_INPUT_SECURE_INPUT");
    EXPECT_EQ(voiceCode(start(sessionA)), "VOICE_INPUT_SESSION_CLOSED");
    EXPECT_EQ(voiceCode(start(sessionB)), "ok");
}

TEST_F(VoiceInputSessionControllerTests, OlderRevisionsAreStale) {
    ASSERT_EQ(voiceCode(start(sessionA)), "ok");
    EXPECT_EQ(voiceCode(update(sessionA, 1, "a")), "ok");
    EXPECT_EQ(voiceCode(update(sessionA, 3, "abc")), "ok");
    // Revisions may skip numbers but not go back, so 2 is stale once 3 was accepted. Repeating 3
    // with the same text counts as a resend and is "ok", while 3 with other text is refused. These
    // refusals leave the session open, so the commit at revision 3 still succeeds.
    EXPECT_EQ(voiceCode(update(sessionA, 2, "ab")), "VOICE_INPUT_STALE_REVISION");
    EXPECT_EQ(voiceCode(update(sessionA, 3, "abc")), "ok");
    EXPECT_EQ(voiceCode(update(sessionA, 3, "abd")), "VOICE_INPUT_STALE_REVISION");
    EXPECT_EQ(voiceCode(commit(sessionA, "abc", commitA, 2)), "VOICE_INPUT_STALE_REVISION");
    sink->last->autoComplete = true;
    EXPECT_EQ(voiceCode(commit(sessionA, "abc", commitA, 3)), "ok");
}

TEST_F(VoiceInputSessionControllerTests, ABlankCommitKeepsTheSessionAndTheUntrimmedTextGoesIn) {
    ASSERT_EQ(voiceCode(start(sessionA)), "ok");
    // The ideographic space U+3000 counts as blank along with the newline and the plain spaces.
    // Trimming serves this check only: in the next commit " hi\n" reaches the target with its
    // leading space and newline intact.
    EXPECT_EQ(voiceCode(commit(sessionA, " \n \u3000")), "VOICE_INPUT_EMPTY_TEXT");
    EXPECT_TRUE(controller->hasActiveSession());
    auto done = commit(sessionA, " hi\n");
    ASSERT_EQ(sink->last->operations(), std::vector<std::string>{"commit: hi\n"});
    sink->last->completeNext();
    EXPECT_EQ(voiceCode(done), "ok");
}

TEST_F(VoiceInputSessionControllerTests, ResentCommitsShareOneResult) {
    ASSERT_EQ(voiceCode(start(sessionA)), "ok");
    auto first = commit(sessionA, "hello");
    // The same commitID joins the commit already running instead of inserting the text twice. A
    // different commitID is a second commit for the same session and is refused.
    auto again = commit(sessionA, "hello");
    EXPECT_EQ(voiceCode(again), "waiting");
    EXPECT_EQ(voiceCode(commit(sessionA, "hello", commitB)), "VOICE_INPUT_SESSION_CLOSED");
    // first, again and these 62 copies make 64 replies waiting on one commit, so the next resend
    // is turned away as busy.
    for (int copy = 0; copy < 62; ++copy) commit(sessionA, "hello");
    EXPECT_EQ(voiceCode(commit(sessionA, "hello")), "VOICE_INPUT_SESSION_BUSY");

    // One result from the target answers the waiting replies, and it is kept: a later resend of
    // commitA gets the same failure without a new write. The single entry in calls proves that the
    // text was sent once.
    sink->last->completeNext(voiceFailure(VoiceInputIssue::insertionUnconfirmed));
    EXPECT_EQ(voiceCode(first), "VOICE_INPUT_INSERTION_UNCONFIRMED");
    EXPECT_EQ(voiceCode(again), "VOICE_INPUT_INSERTION_UNCONFIRMED");
    EXPECT_EQ(voiceCode(commit(sessionA, "hello")), "VOICE_INPUT_INSERTION_UNCONFIRMED");
    EXPECT_EQ(voiceCode(commit(sessionA, "hello", commitB)), "VOICE_INPUT_SESSION_CLOSED");
    EXPECT_EQ(sink->last->calls.size(), 1u);
}

TEST_F(VoiceInputSessionControllerTests, CancelIsIdempotentButNotAfterACommit) {
    ASSERT_EQ(voiceCode(start(sessionA)), "ok");
    EXPECT_EQ(voiceCode(cancel(sessionA)), "ok");
    EXPECT_EQ(voiceCode(cancel(sessionA)), "ok");
    // A cancelled session takes no more text, although repeating the cancel is still "ok".
    EXPECT_EQ(voiceCode(update(sessionA, 1, "x")), "VOICE_INPUT_INVALID_SESSION");

    ASSERT_EQ(voiceCode(start(sessionB)), "ok");
    sink->last->autoComplete = true;
    ASSERT_EQ(voiceCode(commit(sessionB, "x")), "ok");
    // The text is already in the field, so a cancel can no longer take it back and must not claim
    // that it did.
    EXPECT_EQ(voiceCode(cancel(sessionB)), "VOICE_INPUT_INVALID_SESSION");
}

TEST_F(VoiceInputSessionControllerTests, EndingTheConnectionClosesItsSessionAndUnconfirmsItsCommit) {
    ASSERT_EQ(voiceCode(start(sessionA)), "ok");
    // Unlike after a cancel from the phone, a cancel that follows the end of the connection is
    // refused as well. The id stays remembered, so starting it again reports it closed.
    controller->endSessions(context.connectionID);
    EXPECT_EQ(voiceCode(update(sessionA, 1, "x")), "VOICE_INPUT_INVALID_SESSION");
    EXPECT_EQ(voiceCode(read(sessionA)), "VOICE_INPUT_INVALID_SESSION");
    EXPECT_EQ(voiceCode(cancel(sessionA)), "VOICE_INPUT_INVALID_SESSION");
    EXPECT_EQ(voiceCode(commit(sessionA, "x")), "VOICE_INPUT_INVALID_SESSION");
    EXPECT_EQ(voiceCode(start(sessionA)), "VOICE_INPUT_SESSION_CLOSED");

    ASSERT_EQ(voiceCode(start(sessionB)), "ok");
    auto pending = commit(sessionB, "x");
    auto target = sink->last;
    // nullopt ends the sessions of all connections. The pending commit is answered at once, before
    // its target completes, because nobody can say yet whether the text went in.
    controller->endSessions(std::nullopt);
    EXPECT_EQ(voiceCode(pending), "VOICE_INPUT_INSERTION_UNCONFIRMED");
    // The running commit is left to finish; its late result changes nothing.
    target->completeNext();
    // The resend repeats what the phone was already told, not the later success of the target.
    // With that write finished the field is free again and a fresh session can start.
    EXPECT_EQ(voiceCode(commit(sessionB, "x")), "VOICE_INPUT_INSERTION_UNCONFIRMED");
    EXPECT_EQ(voiceCode(start("55555555-5555-4555-8555-555555555555")), "ok");
}

TEST_F(VoiceInputSessionControllerTests, EndingAnotherConnectionLeavesTheSessionAlone) {
    ASSERT_EQ(voiceCode(start(sessionA)), "ok");
    controller->endSessions(base::Uuid::random());
    EXPECT_EQ(voiceCode(update(sessionA, 1, "x")), "ok");
}

TEST_F(VoiceInputSessionControllerTests, ReadingTheFieldGivesOneSnapshotThatReplaceMustName) {
    ASSERT_EQ(voiceCode(start(sessionA)), "ok");
    sink->last->field = std::string("abcdef");
    // Two reads of unchanged text return the same snapshotID, so a resent read does not invalidate
    // the snapshot the phone already holds.
    auto first = read(sessionA);
    auto second = read(sessionA);
    ASSERT_EQ(voiceCode(first), "ok");
    ASSERT_TRUE((*first)->data && (*first)->data->voiceInputField);
    const auto snapshot = *(*first)->data->voiceInputField;
    EXPECT_EQ(snapshot.text, "abcdef");
    EXPECT_EQ((*second)->data->voiceInputField->snapshotID, snapshot.snapshotID);

    sink->last->field = std::string("abcdefg");
    // The session is tied to the text first read, so other text in the field is reported instead
    // of getting a new snapshot. Having read the field, the session also stops taking updates and
    // plain commits.
    EXPECT_EQ(voiceCode(read(sessionA)), "VOICE_INPUT_FIELD_CHANGED");
    EXPECT_EQ(voiceCode(update(sessionA, 1, "x")), "VOICE_INPUT_INVALID_SESSION");
    EXPECT_EQ(voiceCode(commit(sessionA, "x")), "VOICE_INPUT_INVALID_SESSION");
    // commitB is no snapshot of this session. The refusal leaves the session open, so the replace
    // below can still name the right one, here written in upper case.
    EXPECT_EQ(voiceCode(replace(sessionA, "abcXdef", commitB, commitA)), "VOICE_INPUT_INVALID_SESSION");

    sink->last->autoComplete = true;
    EXPECT_EQ(voiceCode(replace(sessionA, "abcXdef", snapshot.snapshotID.upperText())), "ok");
    EXPECT_EQ(sink->last->operations(), std::vector<std::string>{"replace:abcXdef"});
}

TEST_F(VoiceInputSessionControllerTests, ADictationSessionCannotReadTheField) {
    // Text in the start already makes this a dictation, so no update is needed before reads are
    // refused.
    ASSERT_EQ(voiceCode(send("voice_input_start", sessionA, {{"text", "so far"}})), "ok");
    EXPECT_EQ(voiceCode(read(sessionA)), "VOICE_INPUT_INVALID_SESSION");
}

TEST_F(VoiceInputSessionControllerTests, IdleSessionsExpire) {
    ASSERT_EQ(voiceCode(start(sessionA)), "ok");
    // After 299 the session is still there. After 15 more, 314 in total, the watchdog has ended it
    // without a command arriving.
    virtualLoop.advance(299);
    EXPECT_TRUE(controller->hasActiveSession());
    virtualLoop.advance(15);
    EXPECT_FALSE(controller->hasActiveSession());
    // Commit and cancel name the expiry, while an update gets the general refusal. With no session
    // left, no timer may stay pending either.
    EXPECT_EQ(voiceCode(commit(sessionA, "x")), "VOICE_INPUT_SESSION_EXPIRED");
    EXPECT_EQ(voiceCode(cancel(sessionA)), "VOICE_INPUT_SESSION_EXPIRED");
    EXPECT_EQ(voiceCode(update(sessionA, 1, "x")), "VOICE_INPUT_INVALID_SESSION");
    EXPECT_EQ(virtualLoop.loop.pendingTimers(), 0u);
}

TEST_F(VoiceInputSessionControllerTests, ACommandAfterTheIdleTimeExpiresTheSessionBeforeTheWatchdog) {
    // With the watchdog stopped, the session outlives its idle time until something looks at it.
    // The update does that itself, so correctness does not depend on the timer having run.
    controller->stopWatchdog();
    ASSERT_EQ(voiceCode(start(sessionA)), "ok");
    virtualLoop.advance(400);
    EXPECT_TRUE(controller->hasActiveSession());
    EXPECT_EQ(voiceCode(update(sessionA, 1, "x")), "VOICE_INPUT_INVALID_SESSION");
    EXPECT_FALSE(controller->hasActiveSession());
}

TEST_F(VoiceInputSessionControllerTests, LivePreviewsQueueAndAFailedOneEndsTheSession) {
    ASSERT_EQ(voiceCode(start(sessionA, true)), "ok");
    auto target = sink->last;
    auto first = update(sessionA, 1, "he");
    std::vector<Answer> queued;
    // Revision 1 is running on the target, and revisions 2 to 65 fill the 64 waiting places.
    for (int revision = 2; revision <= 65; ++revision) queued.push_back(update(sessionA, revision, "hel"));
    // One runs and 64 wait: the next is refused, which ends the session and takes the text back.
    auto refused = update(sessionA, 66, "hell");
    EXPECT_EQ(voiceCode(refused), "VOICE_INPUT_SESSION_BUSY");
    EXPECT_EQ(voiceCode(queued.back()), "VOICE_INPUT_SESSION_CLOSED");
    // The phone may normally replace its own session, but the first preview is still running and
    // its text has yet to be removed, so the field is not free.
    EXPECT_EQ(voiceCode(start(sessionB)), "VOICE_INPUT_SESSION_BUSY");
    auto cancelled = cancel(sessionA);
    EXPECT_EQ(voiceCode(cancelled), "waiting");

    // The first completion finishes preview 1, which had really run and so reports "ok". Only then
    // does the cancel reach the target, and the second completion answers the phone's waiting
    // cancel.
    target->completeNext();
    EXPECT_EQ(voiceCode(first), "ok");
    EXPECT_EQ(target->operations().back(), "cancel");
    target->completeNext();
    EXPECT_EQ(voiceCode(cancelled), "ok");
    EXPECT_EQ(voiceCode(start(sessionB, true)), "ok");

    auto failing = update(sessionB, 1, "x");
    sink->last->completeNext(voiceFailure(VoiceInputIssue::targetChanged));
    EXPECT_EQ(voiceCode(failing), "VOICE_INPUT_TARGET_CHANGED");
    EXPECT_FALSE(controller->hasActiveSession());
}

TEST_F(VoiceInputSessionControllerTests, ACommitWhileLiveTextIsBeingRemovedIsClosed) {
    ASSERT_EQ(voiceCode(start(sessionA, true)), "ok");
    auto target = sink->last;
    target->autoComplete = true;
    ASSERT_EQ(voiceCode(update(sessionA, 1, "hi")), "ok");
    // The preview had to finish so that live text is in the field, while the removal that
    // endSessions sets off has to stay open for the checks that follow.
    target->autoComplete = false;
    controller->endSessions(context.connectionID);
    EXPECT_EQ(voiceCode(commit(sessionA, "hi")), "VOICE_INPUT_SESSION_CLOSED");
    auto waiting = cancel(sessionA);
    EXPECT_EQ(voiceCode(waiting), "waiting");
    // The waiting cancel gets the true outcome of the removal, and a later cancel repeats it from
    // memory.
    target->completeNext(voiceFailure(VoiceInputIssue::targetChanged));
    EXPECT_EQ(voiceCode(waiting), "VOICE_INPUT_TARGET_CHANGED");
    EXPECT_EQ(voiceCode(cancel(sessionA)), "VOICE_INPUT_TARGET_CHANGED");
}

TEST_F(VoiceInputSessionControllerTests, AReplacingStartGivesUpWhenSessionsEndMeanwhile) {
    ASSERT_EQ(voiceCode(start(sessionA, true)), "ok");
    auto target = sink->last;
    target->autoComplete = true;
    ASSERT_EQ(voiceCode(update(sessionA, 1, "hi")), "ok");
    target->autoComplete = false;
    // The start of session B first has to take back the live text of session A, so it waits.
    // Ending all sessions meanwhile withdraws it: when the removal completes, it must not go on to
    // open a session.
    auto replacing = start(sessionB);
    EXPECT_EQ(voiceCode(replacing), "waiting");
    controller->endSessions(std::nullopt);
    target->completeNext();
    EXPECT_EQ(voiceCode(replacing), "VOICE_INPUT_INVALID_SESSION");
}

TEST_F(VoiceInputSessionControllerTests, RepliesWaitingOnTheFieldAreDroppedWithTheController) {
    ASSERT_EQ(voiceCode(start(sessionA)), "ok");
    auto target = sink->last;
    auto pending = commit(sessionA, "x");
    // The completion is taken out of the target so that the test can call it after the controller
    // is gone. The call must neither reach into the destroyed controller nor send a reply.
    auto commitDone = std::move(target->calls.at(0).completion);
    target->waiting.clear();
    controller.reset();
    commitDone({});
    EXPECT_EQ(voiceCode(pending), "waiting");
}

// Ended sessions are remembered only up to the capacity: the oldest give way, so phones are
// never locked out, while recent ones still answer resent commands.
TEST_F(VoiceInputSessionControllerTests, TheMemoryOfEndedSessionsIsBoundedWithoutLockingPhonesOut) {
    // Ten sessions are committed with room for four, so the older ones have to be forgotten on the
    // way while each new start still succeeds.
    controller = makeController(4);
    std::vector<std::string> sessions;
    for (int index = 0; index < 10; ++index) {
        const std::string session = base::Uuid::random().lowerText();
        sessions.push_back(session);
        ASSERT_EQ(voiceCode(start(session)), "ok") << index;
        sink->last->autoComplete = true;
        ASSERT_EQ(voiceCode(commit(session, "x")), "ok");
        EXPECT_LE(controller->rememberedSessions(), 4u);
    }
    // The newest session is still remembered, so its resent commit is answered from memory and its
    // id stays closed.
    EXPECT_EQ(voiceCode(commit(sessions.back(), "x")), "ok");
    EXPECT_EQ(voiceCode(start(sessions.back())), "VOICE_INPUT_SESSION_CLOSED");
}

// The capture runs away from the loop: whatever arrives while it runs gets the answer it would
// get if the start had not begun or had already ended, and no half-made session stays behind.
TEST_F(VoiceInputSessionControllerTests, StepsWhileTheFieldIsCapturedGetTheUsualAnswers) {
    sink->holdCaptures = true;
    auto starting = start(sessionA);
    EXPECT_EQ(voiceCode(starting), "waiting");
    EXPECT_TRUE(controller->isCapturing());
    // The resend joins the start that is waiting and does not begin a capture of its own, which is
    // why liveOutputs holds one entry below. One release then answers both.
    auto resent = start(sessionA);
    EXPECT_EQ(voiceCode(start(sessionA, true)), "VOICE_INPUT_INVALID_PAYLOAD");
    // Once captured, a session can be replaced by its own phone. During the capture it cannot, and
    // both phones are told to wait.
    EXPECT_EQ(voiceCode(start(sessionB)), "VOICE_INPUT_SESSION_BUSY");
    InboundCommandContext other{.connectionID = base::Uuid::random(), .deviceID = voiceOtherPhone};
    EXPECT_EQ(voiceCode(send("voice_input_start", sessionB, {}, other)), "VOICE_INPUT_SESSION_BUSY");
    EXPECT_EQ(voiceCode(update(sessionA, 1, "x")), "VOICE_INPUT_INVALID_SESSION");
    EXPECT_EQ(voiceCode(read(sessionA)), "VOICE_INPUT_INVALID_SESSION");
    EXPECT_EQ(voiceCode(commit(sessionA, "x")), "VOICE_INPUT_INVALID_SESSION");
    EXPECT_EQ(sink->liveOutputs.size(), 1u);

    sink->releaseCapture();
    EXPECT_EQ(voiceCode(starting), "ok");
    EXPECT_EQ(voiceCode(resent), "ok");
    EXPECT_TRUE(controller->hasActiveSession());
    EXPECT_EQ(voiceCode(update(sessionA, 1, "x")), "ok");
}

TEST_F(VoiceInputSessionControllerTests, ACaptureThatFailsAnswersEveryWaitingStart) {
    // The failure is scripted before the start, but it becomes known only at releaseCapture, when
    // it answers the first start and its resend alike.
    sink->holdCaptures = true;
    sink->captures.push_back(std::unexpected(VoiceInputIssue::targetUnavailable));
    auto starting = start(sessionA);
    auto resent = start(sessionA);
    sink->releaseCapture();
    EXPECT_EQ(voiceCode(starting), "VOICE_INPUT_TARGET_UNAVAILABLE");
    EXPECT_EQ(voiceCode(resent), "VOICE_INPUT_TARGET_UNAVAILABLE");
    EXPECT_EQ(voiceCode(start(sessionA)), "VOICE_INPUT_SESSION_CLOSED");
}

TEST_F(VoiceInputSessionControllerTests, EndingOrCancellingWhileCapturingLeavesNoSession) {
    // startAnswer is what the held start gets, and the last field is what a new start of session A
    // gets after the capture was released.
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        const char* startAnswer;
        const char* laterStartOfTheSameSession;
    };
    // A cancel by the phone closes the waiting start, while an ending from outside makes it
    // invalid. Ending an unrelated connection must change nothing. The lambdas capture the
    // fixture, so they reach the controller made for their own case.
    const Case cases[] = {
        {"cancel", [this] { EXPECT_EQ(voiceCode(cancel(sessionA)), "ok"); }, "VOICE_INPUT_SESSION_CLOSED",
         "VOICE_INPUT_SESSION_CLOSED"},
        {"connection ended", [this] { controller->endSessions(context.connectionID); },
         "VOICE_INPUT_INVALID_SESSION", "VOICE_INPUT_SESSION_CLOSED"},
        {"all ended", [this] { controller->endSessions(std::nullopt); }, "VOICE_INPUT_INVALID_SESSION",
         "VOICE_INPUT_SESSION_CLOSED"},
        {"remote control off",
         [this] {
             remoteControlEnabled = false;
             EXPECT_EQ(voiceCode(update(sessionB, 1, "x")), "VOICE_INPUT_DISABLED");
             remoteControlEnabled = true;
         },
         "VOICE_INPUT_INVALID_SESSION", "VOICE_INPUT_SESSION_CLOSED"},
        {"another connection ended", [this] { controller->endSessions(base::Uuid::random()); }, "ok", "ok"},
    };
    for (const auto& testCase : cases) {
        // A fresh controller per case is needed because the previous one remembers session A as
        // closed and would refuse the start.
        controller = makeController(8192);
        sink->holdCaptures = true;
        auto starting = start(sessionA);
        testCase.meanwhile();
        // Answered at once: the phone need not wait for the capture it no longer wants.
        if (std::string(testCase.startAnswer) != "ok") {
            EXPECT_EQ(voiceCode(starting), testCase.startAnswer) << testCase.name;
            // The field is still being read: a new session waits its turn.
            EXPECT_EQ(voiceCode(start(sessionB)), "VOICE_INPUT_SESSION_BUSY") << testCase.name;
        }
        sink->releaseCapture();
        // Checked a second time because the late capture must neither change the answer already
        // given nor bring the session to life.
        EXPECT_EQ(voiceCode(starting), testCase.startAnswer) << testCase.name;
        EXPECT_EQ(controller->hasActiveSession(), std::string(testCase.startAnswer) == "ok") << testCase.name;
        EXPECT_FALSE(controller->isCapturing()) << testCase.name;
        // Without this the starts below would be held too and would answer "waiting".
        sink->holdCaptures = false;
        EXPECT_EQ(voiceCode(start(sessionA)), testCase.laterStartOfTheSameSession) << testCase.name;
        if (std::string(testCase.startAnswer) != "ok") {
            EXPECT_EQ(voiceCode(start(sessionB)), "ok") << testCase.name;
        }
    }
}

TEST_F(VoiceInputSessionControllerTests, ACaptureEndingAfterTheControllerHasGoneIsDropped) {
    sink->holdCaptures = true;
    auto starting = start(sessionA);
    // The held captures are moved out first, since the sink is destroyed together with the
    // controller and could not release them afterwards.
    auto held = sink->takeHeldCaptures();
    controller.reset();
    for (auto& release : held) release();
    EXPECT_EQ(voiceCode(starting), "waiting");
}

TEST_F(VoiceInputSessionControllerTests, AReadInFlightIsDecidedAgainWhenItsAnswerArrives) {
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        const char* readAnswer;
    };
    const Case cases[] = {
        {"nothing", [] {}, "ok"},
        {"cancel", [this] { EXPECT_EQ(voiceCode(cancel(sessionA)), "ok"); }, "VOICE_INPUT_INVALID_SESSION"},
        {"connection ended", [this] { controller->endSessions(context.connectionID); },
         "VOICE_INPUT_INVALID_SESSION"},
        // Dictation began: the session is no longer one that may read the field.
        {"update", [this] { EXPECT_EQ(voiceCode(update(sessionA, 1, "x")), "ok"); },
         "VOICE_INPUT_INVALID_SESSION"},
        {"controller gone", [this] { controller.reset(); }, "VOICE_INPUT_INVALID_SESSION"},
    };
    for (const auto& testCase : cases) {
        controller = makeController(8192);
        ASSERT_EQ(voiceCode(start(sessionA)), "ok");
        // Kept in a local because in the last case the sink is gone by the time the read is
        // released.
        auto target = sink->last;
        target->field = std::string("abc");
        target->holdReads = true;
        auto reading = read(sessionA);
        EXPECT_EQ(voiceCode(reading), "waiting") << testCase.name;
        // One thing at a time on the field: a second read is refused while the first runs.
        if (controller) {
            EXPECT_EQ(voiceCode(read(sessionA)), "VOICE_INPUT_SESSION_BUSY") << testCase.name;
        }
        // Whether the phone may have the text is judged when the text arrives, not when it was
        // asked for. Even with the controller gone the read is answered, unlike a pending start or
        // commit, whose reply is dropped.
        testCase.meanwhile();
        target->releaseRead();
        EXPECT_EQ(voiceCode(reading), testCase.readAnswer) << testCase.name;
        if (controller) {
            // After an update the session lives on as a dictation, although its read was refused.
            EXPECT_EQ(controller->hasActiveSession(),
                      std::string(testCase.name) == "nothing" || std::string(testCase.name) == "update")
                << testCase.name;
        }
        target->forgetWaiting();
    }
}

TEST_F(VoiceInputSessionControllerTests, ALivePreviewWaitsForTheReadInFlight) {
    ASSERT_EQ(voiceCode(start(sessionA, true)), "ok");
    auto target = sink->last;
    target->holdReads = true;
    auto reading = read(sessionA);
    // The update is accepted at once, which turns the session into a dictation and costs the read
    // its answer, but the preview is not sent to the target until the read has let go of the
    // field.
    auto preview = update(sessionA, 1, "x");
    EXPECT_TRUE(target->operations().empty());
    target->releaseRead();
    EXPECT_EQ(voiceCode(reading), "VOICE_INPUT_INVALID_SESSION");
    EXPECT_EQ(target->operations(), std::vector<std::string>{"preview:x"});
    target->completeNext();
    EXPECT_EQ(voiceCode(preview), "ok");
}

}  // namespace
}  // namespace orvanta
