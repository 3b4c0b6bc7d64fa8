// Motion and scroll packets and the checkpoints that close their gestures and streams.
#include "PointerControllerFixture.hpp"

namespace {

using namespace orvanta;
using platform::MouseEventType;

class PointerReceptionTests : public pointertest::PointerControllerFixture {
protected:
    // Keeps horizontal travel only from plain moves and left drags, in posting order. Button
    // events are left out, so a press between two moves does not disturb the expected list.
    std::vector<std::int64_t> deltasX() const {
        std::vector<std::int64_t> deltas;
        for (const auto& e : mouse()) {
            if (e.type == MouseEventType::mouseMoved || e.type == MouseEventType::leftMouseDragged)
                deltas.push_back(e.deltaX);
        }
        return deltas;
    }
};

TEST_F(PointerReceptionTests, PacketsBeforeTheTokenOrFromElsewhereAreDropped) {
    ASSERT_EQ(answer("pointer_session_start", startPayload()), "ok");
    packet(motion(1, 1, 5, 0));
    EXPECT_TRUE(mouse().empty());
    ASSERT_TRUE(controller->bindRealtimeToken(context.connectionID, "token"));
    // Differs from the good packet only in its session: 8, while the active one is 7.
    auto wrongSession = motion(1, 1, 5, 0);
    wrongSession.sessionID = 8;
    packet(wrongSession);
    // The same phone gets a new connection here, so the refusal shows that packets are matched to
    // the connection and not just to the device.
    const auto mine = context;
    context = contextFor(pointertest::phone);
    packet(motion(1, 1, 5, 0));
    EXPECT_TRUE(mouse().empty());
    context = mine;
    // The very packet refused three times is now applied with its full travel of 5, so the
    // refusals used up neither its sequence number nor its position.
    packet(motion(1, 1, 5, 0));
    EXPECT_EQ(deltasX(), (std::vector<std::int64_t>{5}));
}

TEST_F(PointerReceptionTests, OnlyNewerPacketsApplyAndDeltasCoverWhatWasSkipped) {
    startBound();
    // Packets carry the position since the gesture began, not a step. Positions 3 and 9 therefore
    // post 3 and then 9 - 3 = 6, and a lost packet costs no travel.
    packet(motion(1, 5, 3, 0));
    packet(motion(1, 7, 9, 0));
    packet(motion(1, 6, 6, 0));  // older: dropped, its travel is inside 7's delta
    packet(motion(1, 8, 9, 0));  // no travel: nothing posted
    EXPECT_EQ(deltasX(), (std::vector<std::int64_t>{3, 6}));

    packet(motion(2, 0xFFFFFFFF, 1, 0));
    packet(motion(2, 0, 2, 0));  // wraps: newer
    EXPECT_EQ(deltasX().back(), 1);
}

TEST_F(PointerReceptionTests, AnEndedGestureTakesNoMorePacketsAndOldGesturesStayClosed) {
    startBound();
    packet(motion(5, 1, 4, 0));
    // The last argument marks the end of the gesture. Its position still counts, posting 8 - 4 =
    // 4, before the gesture closes and position 20 is ignored.
    packet(motion(5, 2, 8, 0, 2));
    packet(motion(5, 3, 20, 0));
    EXPECT_EQ(deltasX(), (std::vector<std::int64_t>{4, 4}));
    packet(motion(4, 1, 50, 0));  // older than the last begun gesture, though never seen
    EXPECT_EQ(deltasX().size(), 2u);
    packet(motion(6, 1, 3, 0));  // a new gesture counts from zero
    EXPECT_EQ(deltasX().back(), 3);
}

TEST_F(PointerReceptionTests, ADragIsAHeldButtonPlusMotion) {
    startBound();
    // The button is pressed through the JSON command, and that held state is what turns the
    // following motion into a drag.
    ASSERT_EQ(answer("pointer_button", event({{"b", "left"}, {"d", true}})), "ok");
    auto withButtons = motion(1, 1, 10, 0);
    withButtons.buttons = 2;  // the packet's own mask never presses anything
    packet(withButtons);
    EXPECT_EQ(mouse().back().type, MouseEventType::leftMouseDragged);
    EXPECT_EQ(buttonEvents(), (std::vector<MouseEventType>{MouseEventType::leftMouseDown}));
}

TEST_F(PointerReceptionTests, GestureCheckpointsSettleTheFinalPositionAndButtonsOnce) {
    startBound();
    packet(motion(3, 1, 4, 0));
    // Builds the payload anew for each call, because a repeated sequence number would be refused
    // before the gesture is looked at.
    auto checkpoint = [&] { return event({{"g", 3}, {"fx", 10.0}, {"fy", 0.0}, {"fb", 1}, {"mp", 2}}); };
    EXPECT_EQ(answer("pointer_gesture_checkpoint", checkpoint()), "ok");
    // The packet had already moved 4 of the final 10, so the checkpoint posts only the missing 6.
    EXPECT_EQ(deltasX(), (std::vector<std::int64_t>{4, 6}));
    EXPECT_EQ(buttonEvents(), (std::vector<MouseEventType>{MouseEventType::leftMouseDown}));
    EXPECT_EQ(answer("pointer_gesture_checkpoint", checkpoint()), "ok");  // repeated: acknowledged only
    EXPECT_EQ(deltasX().size(), 2u);
    // The first payload is refused for its mp of 1, the second for an fx of 1e9.
    EXPECT_EQ(answer("pointer_gesture_checkpoint",
                     event({{"g", 4}, {"fx", 1.0}, {"fy", 0.0}, {"fb", 0}, {"mp", 1}})),
              "POINTER_INVALID_PAYLOAD");
    EXPECT_EQ(answer("pointer_gesture_checkpoint",
                     event({{"g", 4}, {"fx", 1e9}, {"fy", 0.0}, {"fb", 0}, {"mp", 2}})),
              "POINTER_INVALID_PAYLOAD");
    // A checkpoint of a gesture never seen applies it at once.
    EXPECT_EQ(answer("pointer_gesture_checkpoint",
                     event({{"g", 9}, {"fx", 7.0}, {"fy", 0.0}, {"fb", 0}, {"mp", 2}})),
              "ok");
    EXPECT_EQ(deltasX().back(), 7);
    // Gesture 3 left the left button down, and the fb of 0 in this checkpoint lets it go.
    EXPECT_EQ(buttonEvents().back(), MouseEventType::leftMouseUp);
    EXPECT_FALSE(controller->activeSession()->motion.gestureID);
}

TEST_F(PointerReceptionTests, ScrollPacketsNeedTheSnapshotCapability) {
    // The session still starts without the capability. Scroll packets are then dropped silently,
    // while the scroll checkpoint, which has a reply, is refused openly.
    ASSERT_EQ(
        answer("pointer_session_start", startPayload(7, {"binaryMotion52", "finalCheckpoint", "latestOnly"})),
        "ok");
    ASSERT_TRUE(controller->bindRealtimeToken(context.connectionID, "token"));
    packet(scroll(1, 1, 10));
    EXPECT_TRUE(scrolls().empty());
    EXPECT_FALSE(controller->activeSession()->scrollStream.streamID);
    EXPECT_EQ(
        answer("pointer_scroll_checkpoint", event({{"g", 1}, {"fx", 0.0}, {"fy", 3.0}, {"p", "ended"}})),
        "POINTER_INVALID_PAYLOAD");
}

TEST_F(PointerReceptionTests, ScrollStreamsBeginChangeAndEndWithTheirPhases) {
    startBound();
    packet(scroll(1, 1, 0));  // a zero first packet still begins the stream
    packet(scroll(1, 2, 20));
    packet(scroll(1, 3, 20));     // no change: nothing
    packet(scroll(1, 4, 30, 2));  // terminal: closes the stream
    // Unpaced, every submission is posted at once.
    std::vector<int> phases;
    std::int64_t total = 0;
    for (const auto& s : scrolls()) {
        phases.push_back(s.scrollPhase);
        total += s.pointDeltaAxis1;
    }
    // Three packets have an effect but four events are posted: the terminal one first posts its
    // remaining 10 as a change and then the end. The travel adds up to 0 + 20 + 10 = 30.
    EXPECT_EQ(phases, (std::vector<int>{1, 2, 2, 4}));
    EXPECT_EQ(total, 30);
    EXPECT_FALSE(controller->activeSession()->scrollStream.streamID);

    packet(scroll(2, 1, 5));
    packet(scroll(3, 1, 5, 1, true));  // momentum while a plain stream is open: that one ends first
    std::vector<std::pair<int, int>> tail;
    const auto all = scrolls();
    // Skips the four events of stream 1 checked above.
    for (auto it = all.begin() + 4; it != all.end(); ++it)
        tail.emplace_back(it->scrollPhase, it->momentumPhase);
    // Momentum is reported in its own field with the scroll phase at 0, so the open stream needs
    // its closing 4 before the momentum begins.
    EXPECT_EQ(tail, (std::vector<std::pair<int, int>>{{1, 0}, {4, 0}, {0, 1}}));
}

TEST_F(PointerReceptionTests, ScrollCheckpointsSettleTheStreamsFinalOffset) {
    startBound();
    packet(scroll(1, 1, 10));
    EXPECT_EQ(
        answer("pointer_scroll_checkpoint", event({{"g", 1}, {"fx", 0.0}, {"fy", 25.0}, {"p", "ended"}})),
        "ok");
    std::int64_t total = 0;
    for (const auto& s : scrolls()) total += s.pointDeltaAxis1;
    // The packet posted 10, so the checkpoint adds 25 - 10 = 15 before closing the stream.
    EXPECT_EQ(total, 25);
    EXPECT_EQ(scrolls().back().scrollPhase, 4);
    EXPECT_EQ(
        answer("pointer_scroll_checkpoint", event({{"g", 1}, {"fx", 0.0}, {"fy", 90.0}, {"p", "ended"}})),
        "ok");
    total = 0;
    for (const auto& s : scrolls()) total += s.pointDeltaAxis1;
    EXPECT_EQ(total, 25);  // a stale checkpoint changes nothing
}

TEST_F(PointerReceptionTests, ASwitchedOffRemoteEndsTheSessionAtTheFirstPacket) {
    startBound();
    remoteControl = false;
    // The switch is checked before the packet is applied, so the session ends and the 5 units are
    // never posted.
    packet(motion(1, 1, 5, 0));
    EXPECT_FALSE(controller->activeSession());
    EXPECT_TRUE(mouse().empty());
    EXPECT_EQ(endedSessions, (std::vector<std::uint64_t>{7}));
}

TEST_F(PointerReceptionTests, ASilentDragIsReleasedWithItsScrollClosed) {
    startBound();
    packet(motion(1, 1, 5, 0));
    packet(scroll(1, 1, 5));
    EXPECT_TRUE(controller->isWatchdogArmed());
    // Long enough for three seconds of silence plus the watchdog tick that notices it.
    loop.advance(3.5);
    EXPECT_FALSE(controller->activeSession()->motion.gestureID);
    EXPECT_FALSE(controller->activeSession()->scrollStream.streamID);
    // The scroll is closed as cancelled (8), not as ended (4), because the phone never finished
    // it. The session itself stays.
    EXPECT_EQ(scrolls().back().scrollPhase, 8);
    EXPECT_FALSE(controller->isWatchdogArmed());
}

}  // namespace
