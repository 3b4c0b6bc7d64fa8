// Pointer sessions and the JSON pointer commands: who may drive, in which order, and what is posted.
#include "PointerControllerFixture.hpp"

#include "Orvantis/Pointer/PointerErrors.hpp"

namespace {

using namespace orvanta;
using platform::MouseEventType;

class PointerSessionTests : public pointertest::PointerControllerFixture {};

TEST_F(PointerSessionTests, StartIsRefusedUnlessThePhoneSpeaksThisProtocol) {
    auto withVersion = startPayload();
    withVersion["protocolVersion"] = 2;
    auto withoutLatestOnly = startPayload(7, {"binaryMotion52", "finalCheckpoint"});
    auto rawMotion = startPayload();
    rawMotion["motionSpace"] = "rawDeviceLikeV1";
    // Each payload spoils one thing: the version, the missing latestOnly capability, the motion
    // space, or the session ID of zero.
    for (const auto& payload : {withVersion, withoutLatestOnly, rawMotion, startPayload(0)}) {
        EXPECT_EQ(answer("pointer_session_start", payload), "POINTER_PROTOCOL_UNSUPPORTED");
    }
    // A blank device identifier and, below, broken JSON get the same answer as a wrong version, so
    // a failed start has one error whatever the cause.
    EXPECT_EQ(answer(send(command("pointer_session_start", startPayload().dump(), "  "))),
              "POINTER_PROTOCOL_UNSUPPORTED");
    EXPECT_EQ(answer(send(command("pointer_session_start", "{"))), "POINTER_PROTOCOL_UNSUPPORTED");
    EXPECT_FALSE(controller->activeSession());
}

TEST_F(PointerSessionTests, WithoutADesktopToPostToTheStartAsksForAccess) {
    poster.available = false;
    EXPECT_EQ(answer("pointer_session_start", startPayload()),
              "PERMISSION_REQUIRED: PostEvent access required");
    // The refused start asks for access once and leaves no half-open session behind.
    EXPECT_EQ(accessRequests, 1);
    EXPECT_FALSE(controller->activeSession());
}

TEST_F(PointerSessionTests, TheSameConnectionReplacesAnotherIsBusyUntilItsConnectionEnds) {
    startBound(7);
    ASSERT_EQ(answer("pointer_button", event({{"b", "left"}, {"d", true}})), "ok");
    // A start on the owning connection takes over instead of being busy. The old session is closed
    // properly first: its held button is released and its end is reported, so session 8 does not
    // inherit a pressed button.
    ASSERT_EQ(answer("pointer_session_start", startPayload(8)), "ok");
    EXPECT_EQ(controller->activeSession()->id, 8u);
    EXPECT_EQ(endedSessions, (std::vector<std::uint64_t>{7}));
    EXPECT_EQ(buttonEvents().back(), MouseEventType::leftMouseUp);
    EXPECT_EQ(controller->eventRecorder().events().back().detail, "session-replaced");

    // Kept because context is about to be replaced, and the owner's connection ID is needed to end
    // it later.
    const auto first = context;
    context = contextFor(pointertest::phone);  // the same phone on a new connection
    EXPECT_EQ(answer("pointer_session_start", startPayload(9)), "POINTER_SESSION_BUSY");
    controller->connectionEnded(context.connectionID);  // not the owner: nothing happens
    EXPECT_TRUE(controller->activeSession());
    // Only the end of the owning connection frees the place, after which the start that was just
    // refused succeeds.
    controller->connectionEnded(first.connectionID);
    EXPECT_EQ(answer("pointer_session_start", startPayload(9)), "ok");
}

TEST_F(PointerSessionTests, TheSessionBelongsToTheAuthenticatedDeviceWhateverItsSpelling) {
    std::string upper = pointertest::phone;
    std::ranges::transform(upper, upper.begin(), ::toupper);
    // Start accepts an identifier in upper case with blanks around it and stores the plain form,
    // which later commands are compared with.
    ASSERT_EQ(answer(send(command("pointer_session_start", startPayload().dump(), " " + upper + "\n"))),
              "ok");
    EXPECT_EQ(controller->activeSession()->deviceID, pointertest::phone);
    ASSERT_TRUE(controller->bindRealtimeToken(context.connectionID, "token"));
    // Either spelling of the same identifier drives the session; padding does not.
    EXPECT_EQ(answer(send(command("pointer_click", event({{"b", "left"}, {"c", 1}}).dump(), upper))), "ok");
    EXPECT_EQ(
        answer(send(command("pointer_click", event({{"b", "left"}, {"c", 1}}).dump(), pointertest::phone))),
        "ok");
    EXPECT_EQ(answer(send(command("pointer_click", event({{"b", "left"}, {"c", 1}}).dump(),
                                  " " + pointertest::phone))),
              "POINTER_INVALID_PAYLOAD");
    // Another phone on another connection is busy, not a second owner.
    context = contextFor(pointertest::otherPhone);
    EXPECT_EQ(answer(send(command("pointer_session_start", startPayload(9).dump(), pointertest::otherPhone))),
              "POINTER_SESSION_BUSY");
}

TEST_F(PointerSessionTests, SessionEndTakesTheDecimalIdOfTheActiveSession) {
    startBound(7);
    // The payload is plain text, not JSON, and must be one whole integer: a fraction, an object,
    // another ID, a negative number, an empty text and a trailing blank all fail.
    for (const char* wrong : {"7.0", "{\"id\":7}", "8", "-7", "", "7 "}) {
        SCOPED_TRACE(wrong);
        EXPECT_EQ(answer(send(command("pointer_session_end", wrong))), "POINTER_INVALID_SESSION");
    }
    // A leading plus sign is accepted as part of the number.
    EXPECT_EQ(answer(send(command("pointer_session_end", "+7"))), "ok");
    EXPECT_FALSE(controller->activeSession());
    EXPECT_EQ(controller->eventRecorder().events().back().detail, "session-ended");
    // The right ID is no use once the session is gone, so ending twice is an error.
    EXPECT_EQ(answer(send(command("pointer_session_end", "7"))), "POINTER_INVALID_SESSION");
}

TEST_F(PointerSessionTests, SequencesCountPerClassAndRefusalsChangeNothing) {
    startBound();
    // Sequence numbers must rise strictly: after 5, both 5 and 4 are refused.
    EXPECT_EQ(answer("pointer_click", event({{"q", 5}, {"b", "left"}, {"c", 1}})), "ok");
    EXPECT_EQ(answer("pointer_click", event({{"q", 5}, {"b", "left"}, {"c", 1}})), "POINTER_INVALID_PAYLOAD");
    EXPECT_EQ(answer("pointer_click", event({{"q", 4}, {"b", "left"}, {"c", 1}})), "POINTER_INVALID_PAYLOAD");
    // Heartbeats count separately from clicks, so 5 is still new here. If the classes shared a
    // counter, a click could make the phone's next heartbeat look old.
    EXPECT_EQ(answer("pointer_heartbeat", realtimeEvent({{"q", 5}})), "none");
    EXPECT_EQ(controller->activeSession()->lastRealtimeSequence, 5u);
    // A click count of 3 is refused, yet its sequence number is spent, so a corrected click needs
    // a higher one.
    EXPECT_EQ(answer("pointer_click", event({{"q", 6}, {"b", "left"}, {"c", 3}})), "POINTER_INVALID_PAYLOAD");
    EXPECT_EQ(controller->activeSession()->lastReliableSequence, 6u);  // consumed by validation
    // A wrong session is caught earlier, before the number is stored, which is why the counter
    // stays at 6 and not 7.
    EXPECT_EQ(answer("pointer_click", event({{"q", 7}, {"b", "left"}, {"c", 2}}, 8)),
              "POINTER_INVALID_PAYLOAD");
    EXPECT_EQ(controller->activeSession()->lastReliableSequence, 6u);
}

TEST_F(PointerSessionTests, HeartbeatsNeedTheBoundTokenAndFreshness) {
    ASSERT_EQ(answer("pointer_session_start", startPayload()), "ok");
    // Moves the clock away from the start time, so that the last check can tell refreshed activity
    // from the value set at the start.
    loop.advance(1);
    send("pointer_heartbeat", realtimeEvent());  // no token bound yet
    EXPECT_EQ(controller->activeSession()->lastRealtimeSequence, 0u);
    ASSERT_TRUE(controller->bindRealtimeToken(context.connectionID, "token"));
    // Wrong token, too old, no token: each refusal is silent, so the untouched sequence counter is
    // the evidence.
    send("pointer_heartbeat", realtimeEvent({{"t", "other"}}));
    send("pointer_heartbeat", realtimeEvent({{"a", nowMilliseconds() - 5001}}));
    auto withoutToken = realtimeEvent();
    withoutToken.erase("t");
    send("pointer_heartbeat", withoutToken);
    EXPECT_EQ(controller->activeSession()->lastRealtimeSequence, 0u);
    // Exactly 5000 ms old is still fresh; 5001 ms was not.
    send("pointer_heartbeat", realtimeEvent({{"a", nowMilliseconds() - 5000}}));
    EXPECT_GT(controller->activeSession()->lastRealtimeSequence, 0u);
    EXPECT_DOUBLE_EQ(controller->activeSession()->lastActivity, loop.clock.uptime());
}

TEST_F(PointerSessionTests, RealtimeTokensAreBoundToTheOwningConnection) {
    ASSERT_EQ(answer("pointer_session_start", startPayload()), "ok");
    EXPECT_FALSE(controller->bindRealtimeToken(base::Uuid::random(), "token"));
    EXPECT_FALSE(controller->bindRealtimeToken(context.connectionID, ""));
    // The token length must be 1 to 128 characters: empty and 129 fail, and 128 is the last that
    // fits.
    EXPECT_FALSE(controller->bindRealtimeToken(context.connectionID, std::string(129, 't')));
    EXPECT_TRUE(controller->bindRealtimeToken(context.connectionID, std::string(128, 't')));
    // The lookup answers only for the connection that owns the session, and gives nothing for a
    // stranger.
    EXPECT_EQ(controller->activeSessionIDForConnection(context.connectionID), 7u);
    EXPECT_FALSE(controller->activeSessionIDForConnection(base::Uuid::random()));
}

TEST_F(PointerSessionTests, ButtonsPressOnceAndCancelAllLetsGo) {
    startBound();
    EXPECT_EQ(answer("pointer_button", event({{"b", "left"}, {"d", true}})), "ok");
    // A repeated press is acknowledged but posts nothing, so a phone may resend without producing
    // a second button down.
    EXPECT_EQ(answer("pointer_button", event({{"b", "left"}, {"d", true}})), "ok");
    EXPECT_EQ(buttonEvents(), (std::vector<MouseEventType>{MouseEventType::leftMouseDown}));
    // The pressed state has no default; leaving out d is an error.
    EXPECT_EQ(answer("pointer_button", event({{"b", "left"}})), "POINTER_INVALID_PAYLOAD");
    // Releases what is held but keeps the session open, unlike pointer_session_end.
    EXPECT_EQ(answer("pointer_cancel_all_input", event()), "ok");
    EXPECT_EQ(buttonEvents(),
              (std::vector<MouseEventType>{MouseEventType::leftMouseDown, MouseEventType::leftMouseUp}));
    EXPECT_TRUE(controller->activeSession());
}

TEST_F(PointerSessionTests, InputThatNeverReachesTheDesktopIsNotASuccess) {
    startBound();
    // The desktop disappears only after the session has started, so each command has to notice it
    // for itself.
    poster.available = false;
    EXPECT_EQ(answer("pointer_click", event({{"b", "left"}, {"c", 1}})),
              "PERMISSION_REQUIRED: PostEvent access required");
    EXPECT_EQ(answer("pointer_button", event({{"b", "right"}, {"d", true}})),
              "PERMISSION_REQUIRED: PostEvent access required");
    // A press counts as held only once it was posted. Otherwise a later release would be sent for
    // a button the desktop never saw go down.
    EXPECT_TRUE(controller->activeSession()->pressedButtons.empty());
    // With nothing held there is nothing to release, yet the answer still reports that input
    // cannot be posted.
    EXPECT_EQ(answer("pointer_cancel_all_input", event()), "PERMISSION_REQUIRED: PostEvent access required");
    EXPECT_EQ(answer("pointer_trackpad_action", event({{"ta", "back"}, {"a", nowMilliseconds()}})),
              "PERMISSION_REQUIRED: PostEvent access required");
}

TEST_F(PointerSessionTests, TrackpadActionsNeedTheirCapabilityAFreeButtonAndFreshness) {
    startBound();
    EXPECT_EQ(answer("pointer_trackpad_action", event({{"ta", "back"}, {"a", nowMilliseconds()}})), "ok");
    // One back action amounts to four key events.
    EXPECT_EQ(poster.eventsOf<platform::KeyEvent>().size(), 4u);
    // The action is fresh and no button is held, so what is missing is the capability for nextTab.
    EXPECT_EQ(answer("pointer_trackpad_action", event({{"ta", "nextTab"}, {"a", nowMilliseconds()}})),
              "POINTER_INVALID_PAYLOAD");
    // Old actions have their own error, apart from the one for a missing timestamp below.
    EXPECT_EQ(answer("pointer_trackpad_action", event({{"ta", "back"}, {"a", nowMilliseconds() - 1501}})),
              "POINTER_ACTION_EXPIRED");
    EXPECT_EQ(answer("pointer_trackpad_action", event({{"ta", "back"}})), "POINTER_INVALID_PAYLOAD");
    // A held button blocks the very action that was accepted at the start of the test.
    ASSERT_EQ(answer("pointer_button", event({{"b", "left"}, {"d", true}})), "ok");
    EXPECT_EQ(answer("pointer_trackpad_action", event({{"ta", "back"}, {"a", nowMilliseconds()}})),
              "POINTER_INVALID_PAYLOAD");
}

TEST_F(PointerSessionTests, JsonScrollsPostAtOnceAndAreClosedWithTheSession) {
    startBound();
    // Scrolls are answered with "none" whether they are posted or dropped, so the number of posted
    // events has to show the difference.
    EXPECT_EQ(answer("pointer_scroll", realtimeEvent({{"p", "began"}, {"y", 12}})), "none");
    EXPECT_EQ(answer("pointer_scroll", realtimeEvent({{"p", "changed"}, {"y", 2e9}})), "none");  // dropped
    // Scrolls go stale far sooner than heartbeats: 151 ms is already too old here, against 5000 ms
    // there.
    EXPECT_EQ(answer("pointer_scroll", realtimeEvent({{"p", "changed"}, {"a", nowMilliseconds() - 151}})),
              "none");
    ASSERT_EQ(scrolls().size(), 1u);
    // The two dropped changes must not advance the phase either, so the stream is still at its
    // beginning and needs closing when the session ends.
    EXPECT_EQ(controller->activeSession()->scrollPhase, PointerScrollPhase::began);
    ASSERT_EQ(answer(send(command("pointer_session_end", "7"))), "ok");
    ASSERT_EQ(scrolls().size(), 2u);
    EXPECT_EQ(scrolls().back().scrollPhase, 8);  // cancelled
}

TEST_F(PointerSessionTests, TheSwitchAndTheRouteDecideBeforeAnything) {
    startBound();
    context.routeKind = ConnectionRouteKind::udpRealtime;
    // Clicks are refused on the UDP route, while the heartbeat below is accepted there without a
    // complaint.
    EXPECT_EQ(answer("pointer_click", event({{"b", "left"}, {"c", 1}})), "POINTER_TRANSPORT_REQUIRED");
    remoteControl = false;
    EXPECT_EQ(answer("pointer_heartbeat", realtimeEvent()), "none");
    EXPECT_TRUE(controller->activeSession());  // the UDP route does not consult the switch

    context.routeKind = ConnectionRouteKind::secureWebSocket;
    // On the WebSocket route the switch is read before the payload, so even a move with
    // meaningless text ends the session.
    EXPECT_EQ(answer(send(command("pointer_move", "anything"))), "none");
    EXPECT_FALSE(controller->activeSession());
    EXPECT_EQ(controller->eventRecorder().events().back().detail, "remote-control-disabled");
    // A move is answered with "none" when the switch is off, but a click gets a readable refusal.
    EXPECT_EQ(answer("pointer_click", event({{"b", "left"}, {"c", 1}})), "Remote control is disabled");

    remoteControl = true;
    EXPECT_EQ(answer(send(command("pointer_benchmark_clock", "x"))), "POINTER_BENCHMARK_DISABLED");
    // An unknown command is reported as not handled, which is different from handling it with an
    // error.
    EXPECT_FALSE(send(command("pointer_everything", "x")).handled);
}

TEST_F(PointerSessionTests, TheWatchdogReleasesSilentHeldInputButKeepsTheSession) {
    startBound();
    // An idle session holds nothing, so the watchdog runs only from the press until the release.
    EXPECT_FALSE(controller->isWatchdogArmed());
    ASSERT_EQ(answer("pointer_button", event({{"b", "left"}, {"d", true}})), "ok");
    EXPECT_TRUE(controller->isWatchdogArmed());
    // The limit is three seconds of silence: 2.9 is still within it, and 0.6 more passes it with
    // room for the next tick.
    loop.advance(2.9);
    EXPECT_EQ(buttonEvents().size(), 1u);
    loop.advance(0.6);
    EXPECT_EQ(buttonEvents(),
              (std::vector<MouseEventType>{MouseEventType::leftMouseDown, MouseEventType::leftMouseUp}));
    EXPECT_EQ(controller->eventRecorder().events().back().detail, "watchdog-input-release");
    EXPECT_FALSE(controller->isWatchdogArmed());
    // Only the input was released, so the phone can go on without starting again.
    EXPECT_EQ(answer("pointer_click", event({{"b", "left"}, {"c", 1}})), "ok");
}

TEST_F(PointerSessionTests, HeartbeatsKeepAHeldButtonHeld) {
    startBound();
    ASSERT_EQ(answer("pointer_button", event({{"b", "left"}, {"d", true}})), "ok");
    // Ten seconds is well past the three second limit, but each gap is only one second, so the
    // button must stay down throughout.
    for (int second = 0; second < 10; ++second) {
        loop.advance(1);
        send("pointer_heartbeat", realtimeEvent());
    }
    EXPECT_EQ(buttonEvents().size(), 1u);
    // Heartbeats do not protect against cleanup, which releases the button and disarms the
    // watchdog.
    controller->cleanup();
    EXPECT_EQ(buttonEvents().back(), MouseEventType::leftMouseUp);
    EXPECT_EQ(controller->eventRecorder().events().back().detail, "cleanup");
    EXPECT_FALSE(controller->isWatchdogArmed());
}

TEST_F(PointerSessionTests, NativeGesturesNeedTheAbsenceOfAPhone) {
    const auto remote = base::Uuid::random();
    const auto other = base::Uuid::random();
    startBound();
    // A phone session and a native gesture exclude each other in both directions: here the phone
    // blocks the remote, and further down the remote makes the phone's start busy.
    EXPECT_FALSE(controller->beginNativeGesture(remote));
    ASSERT_EQ(answer(send(command("pointer_session_end", "7"))), "ok");
    ASSERT_TRUE(controller->beginNativeGesture(remote));
    // Another remote cannot take over a gesture that is already owned.
    EXPECT_FALSE(controller->beginNativeGesture(other));
    EXPECT_EQ(answer("pointer_session_start", startPayload()), "POINTER_SESSION_BUSY");

    // Counts from here, so earlier mouse events do not matter.
    const auto before = mouse().size();
    // 10000 is the largest step accepted. The slightly larger one, NaN and infinity are dropped,
    // as is the move from the remote that does not own the gesture, leaving exactly one new event.
    controller->moveNativePointer(remote, 10000, 0);
    for (double bad : {10000.001, std::nan(""), std::numeric_limits<double>::infinity()}) {
        controller->moveNativePointer(remote, bad, 0);
    }
    controller->moveNativePointer(other, 5, 0);
    EXPECT_EQ(mouse().size(), before + 1);

    // Only the owner can end the gesture by its ID, so this call changes nothing.
    controller->endNativeGesture(other);
    EXPECT_TRUE(controller->nativeGestureOwner());
    // Silence for three seconds ends the gesture on a watchdog tick.
    loop.advance(2.9);
    EXPECT_TRUE(controller->nativeGestureOwner());
    loop.advance(0.6);
    EXPECT_FALSE(controller->nativeGestureOwner());
    ASSERT_TRUE(controller->beginNativeGesture(other));
    // Without an ID the gesture ends whoever owns it.
    controller->endNativeGesture(std::nullopt);
    EXPECT_FALSE(controller->nativeGestureOwner());
}

}  // namespace
