// The event sink against a recording poster: positions, deltas, pacing, buttons, scrolls and
// shortcuts, with frames ticked by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "PointerTestSupport.hpp"

namespace {

using namespace orvanta;
using platform::KeyEvent;
using platform::KeyEventType;
using platform::MouseEventType;
using pointertest::SinkOptions;
using pointertest::SinkRig;

// A monitor's right and bottom edges lie outside it, so clamping stops at the largest double below
// the edge.
TEST(PointerDisplays, ClampingFindsTheNearestPointInsideAMonitor) {
    const std::vector<platform::ScreenRect> two{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    EXPECT_EQ(clampToDisplays({-50, 300}, two), (PointerPoint{0, 300}));
    // The second monitor is only 1024 high, so this point is 26 below it but 580 to the right of
    // the first. The nearer one wins and only y changes.
    EXPECT_EQ(clampToDisplays({2500, 1050}, two), (PointerPoint{2500, std::nextafter(1024.0, 0.0)}));
    EXPECT_EQ(clampToDisplays({1920, 1080}, {{0, 0, 1920, 1080}}),
              (PointerPoint{std::nextafter(1920.0, 0.0), std::nextafter(1080.0, 0.0)}));
    // With no displays there is nothing to clamp to, and the point comes back unchanged.
    EXPECT_EQ(clampToDisplays({1000, 5000}, {}), (PointerPoint{1000, 5000}));
}

TEST(QuartzPointerEventSink, ImmediateMovesCarryTheirFractionalRest) {
    SinkRig rig;
    rig.sink->move({}, 0.4, 0);
    rig.sink->move({}, 0.4, 0);
    auto events = rig.mouse();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].deltaX, 0);
    EXPECT_EQ(events[1].deltaX, 1);
    EXPECT_NEAR(rig.sink->motionResidual().x, -0.2, 1e-9);
    EXPECT_NEAR(events[1].location.x, 500.8, 1e-9);

    SinkRig negative;
    negative.sink->move({}, -0.5, 0);
    // Halves round away from zero, so -0.5 posts -1 and leaves +0.5 to carry.
    EXPECT_EQ(negative.mouse().at(0).deltaX, -1);
    EXPECT_DOUBLE_EQ(negative.sink->motionResidual().x, 0.5);
}

TEST(QuartzPointerEventSink, HeldButtonsChooseTheDragType) {
    struct Case {
        PointerButtons held;
        MouseEventType type;
        int button;
    };
    // With both buttons held the left one decides, and the right drag appears only when the right
    // button is held alone.
    for (const Case& c :
         {Case{{}, MouseEventType::mouseMoved, 0}, Case{{true, false}, MouseEventType::leftMouseDragged, 0},
          Case{{true, true}, MouseEventType::leftMouseDragged, 0},
          Case{{false, true}, MouseEventType::rightMouseDragged, 1}}) {
        SinkRig rig;
        rig.sink->move(c.held, 3, 4);
        ASSERT_EQ(rig.mouse().size(), 1u);
        EXPECT_EQ(rig.mouse()[0].type, c.type);
        EXPECT_EQ(rig.mouse()[0].button, c.button);
    }
}

TEST(QuartzPointerEventSink, MotionStartsInsideTheDisplaysAndResumesWithinEightyMilliseconds) {
    SinkRig rig;
    rig.poster.location = {-300, 200};
    rig.sink->beginMotion(7);
    // The real pointer is left of the display, so the gesture starts at the nearest point inside,
    // x = 0.
    EXPECT_EQ(rig.sink->logicalPosition(), (PointerPoint{0, 200}));
    rig.sink->move({}, 10, 0);
    rig.sink->resetMotion();
    rig.poster.location = {900, 900};  // someone else moved the pointer meanwhile

    rig.clock += 0.05;
    rig.sink->beginMotion(7);
    // Same session after 50 ms: motion goes on from its own last point, 0 + 10, and the pointer's
    // present place is not used.
    EXPECT_EQ(rig.sink->logicalPosition(), (PointerPoint{10, 200}));
    rig.sink->resetMotion();
    // No time passes before this gesture, so the different session alone makes the sink read the
    // pointer's place again.
    rig.sink->beginMotion(8);
    EXPECT_EQ(rig.sink->logicalPosition(), (PointerPoint{900, 900}));

    SinkRig late;
    late.sink->beginMotion(7);
    late.sink->move({}, 10, 0);
    late.sink->resetMotion();
    late.poster.location = {900, 900};
    // A gap of 0.08 s is already too long, so the same session starts from the real pointer.
    late.clock += 0.08;
    late.sink->beginMotion(7);
    EXPECT_EQ(late.sink->logicalPosition(), (PointerPoint{900, 900}));
}

// Where the pointer's place is known only later, motion that starts from it waits for the answer
// and then goes on from there: another program may have moved the pointer since it was last seen.
TEST(QuartzPointerEventSink, MotionFromThePointersPlaceWaitsForIt) {
    using Points = std::vector<PointerPoint>;
    auto locations = [](const SinkRig& rig) {
        Points points;
        for (const auto& event : rig.mouse()) points.push_back(event.location);
        return points;
    };
    struct Case {
        const char* name;
        bool paced;
        std::optional<PointerPoint> answer;
        Points posted;
    };
    // With the answer at 800,300 the two moves lead to 810,300 and then 815,305. The paced sink
    // merges them into one event at the end point. With no answer they start from 500,500, where
    // the rig puts the pointer.
    for (const auto& c : std::vector<Case>{
             {"posted at once", false, PointerPoint{800, 300}, {{810, 300}, {815, 305}}},
             {"paced", true, PointerPoint{800, 300}, {{815, 305}}},
             {"no answer: the last known place", false, std::nullopt, {{510, 500}, {515, 505}}},
         }) {
        SCOPED_TRACE(c.name);
        SinkRig rig({.paced = c.paced, .readsLocation = true});
        rig.sink->beginMotion(7);
        rig.sink->move({}, 10, 0);
        rig.sink->move({}, 5, 5);
        // A frame that passes during the wait must not release the motion either.
        if (c.paced) rig.motionFrames.tick();
        EXPECT_TRUE(rig.mouse().empty()) << "motion went out before the pointer's place was known";
        ASSERT_EQ(rig.readings.size(), 1u);
        // The waiting moves are handled inside this call. The unpaced sink has posted them when it
        // returns, while the paced one still needs a frame.
        rig.readings.front()(c.answer);
        if (c.paced) rig.motionFrames.tick();
        EXPECT_EQ(locations(rig), c.posted);
    }

    // The order of what waited holds, a gesture's end included; the next gesture of the session
    // within 80 ms continues from the last posted point without asking.
    SinkRig ended({.readsLocation = true});
    ended.sink->beginMotion(7);
    ended.sink->move({}, 10, 0);
    // The finish queues behind the waiting move. If it ran at once, it would end the gesture
    // before the move had a starting point.
    ended.sink->finishMotion();
    ended.readings.front()(PointerPoint{800, 300});
    EXPECT_EQ(locations(ended), (Points{{810, 300}}));
    EXPECT_FALSE(ended.sink->logicalPosition()) << "the finish did not follow the move";
    ended.clock += 0.05;
    ended.sink->beginMotion(7);
    // Still one reading: resuming from the sink's own last point asks no new question.
    EXPECT_EQ(ended.readings.size(), 1u);
    EXPECT_EQ(ended.sink->logicalPosition(), (PointerPoint{810, 300}));

    // A desktop that does not answer in time, or a click that must be answered now, leaves the
    // motion to start from the last known place; the late answer changes nothing.
    SinkRig slow({.readsLocation = true});
    slow.sink->beginMotion(7);
    // Time alone triggers nothing here. The next move finds the patience used up, stops waiting
    // and posts from the last known place.
    slow.clock += QuartzPointerEventSink::locationPatienceSeconds;
    slow.sink->move({}, 10, 0);
    slow.readings.front()(PointerPoint{800, 300});
    EXPECT_EQ(locations(slow), (Points{{510, 500}}));
    SinkRig clicked({.readsLocation = true});
    clicked.sink->beginMotion(7);
    clicked.sink->move({}, 10, 0);
    EXPECT_TRUE(clicked.sink->click(PointerButton::left, 1));
    // Three events at one point: the waiting move, forced out first so that the click lands where
    // the motion led, then button down and button up.
    EXPECT_EQ(locations(clicked), (Points{{510, 500}, {510, 500}, {510, 500}}));
    EXPECT_FALSE(clicked.sink->isAwaitingLocation());
}

TEST(QuartzPointerEventSink, PacedMotionPostsAtMostOnceAFrame) {
    SinkRig rig({.paced = true});
    rig.sink->beginMotion(1);
    rig.sink->move({}, 1, 0);
    rig.sink->move({}, 1, 0);
    rig.sink->move({}, 1, 1);
    EXPECT_TRUE(rig.mouse().empty());
    ASSERT_TRUE(rig.motionFrames.tick());
    ASSERT_EQ(rig.mouse().size(), 1u);
    // The three moves add up to +3, +1 and go out as one event carrying the whole delta.
    EXPECT_EQ(rig.mouse()[0].location, (PointerPoint{503, 501}));
    EXPECT_EQ(rig.mouse()[0].deltaX, 3);
    rig.motionFrames.tick();
    EXPECT_EQ(rig.mouse().size(), 1u);  // nothing new, nothing posted
}

TEST(QuartzPointerEventSink, ChangedButtonsFlushMotionGatheredUnderTheOldOnes) {
    SinkRig rig({.paced = true});
    rig.sink->beginMotion(1);
    rig.sink->move({}, 5, 0);
    // The first 5 px were made with no button held, so they must go out as a plain move before the
    // state changes. Merged with the next 5 they would turn into part of a drag. The new motion
    // waits for the frame as usual.
    rig.sink->move({true, false}, 5, 0);
    ASSERT_EQ(rig.mouse().size(), 1u);
    EXPECT_EQ(rig.mouse()[0].type, MouseEventType::mouseMoved);
    rig.motionFrames.tick();
    ASSERT_EQ(rig.mouse().size(), 2u);
    EXPECT_EQ(rig.mouse()[1].type, MouseEventType::leftMouseDragged);
}

// A gesture of session 1 as the packets bring it: its starting waypoint, then five moves of
// +20 px 8 ms apart on the phone's clock; with `ticking`, a frame passes after each.
void sendFivePacketsOfTwenty(SinkRig& rig, bool ticking) {
    rig.sink->beginMotion(1);
    // Sets the timeline's start before any movement, so the first packet has an earlier point to
    // be placed against.
    rig.sink->primeMotionTimeline(1'000'000, 5'000'000, 1);
    for (int packet = 1; packet <= 5; ++packet) {
        // Timing is handed over before the move it belongs to. Both stamps advance 8000 per
        // packet, so the fifth carries 1'040'000 and 5'040'000.
        rig.sink->setPendingMotionTiming(
            PointerMotionTiming{1'000'000u + packet * 8000u, 5'000'000u + packet * 8000u});
        rig.sink->move({}, 20, 0);
        if (ticking) rig.motionFrames.tick(1.0 / 60);
    }
}

TEST(QuartzPointerEventSink, InterpolatedMotionDrainsBrieflyThenPostsTheRest) {
    SinkRig rig({.paced = true, .interpolates = true});
    sendFivePacketsOfTwenty(rig, false);
    rig.sink->finishMotion();
    // Motion is still pending, so finishing starts a drain instead of resetting. The rest is
    // played out on the coming frames.
    ASSERT_TRUE(rig.sink->remainingMotionDrainTime());
    int frames = 0;
    while (rig.motionFrames.tick(1.0 / 60)) ++frames;
    // Three frames use up 0.05 s of drain; whatever is left goes out at once.
    EXPECT_LE(frames, 3);
    ASSERT_FALSE(rig.mouse().empty());
    // Five packets of 20 from x = 500 must end at 600, however the frames divided the path.
    EXPECT_EQ(rig.mouse().back().location, (PointerPoint{600, 500}));
    std::int64_t travelled = 0;
    for (const auto& event : rig.mouse()) travelled += event.deltaX;
    // The whole-number deltas must also add up to 100, which fails if a rounding rest is dropped
    // between frames or at the end.
    EXPECT_EQ(travelled, 100);
    // Once the drain is over the gesture is closed, and the sink no longer holds a position of its
    // own.
    EXPECT_FALSE(rig.sink->logicalPosition());
}

// A desktop that takes deltas only keeps its real pointer on the monitors itself, and the sink's
// place is a guess there: a gesture towards an edge the guess reached goes out whole, however it
// is paced. Where the poster places the pointer itself, the displays hold it.
TEST(QuartzPointerEventSink, MotionPastTheDisplaysEdgeGoesOutWholeOnlyWhereTheDesktopMovesRelatively) {
    struct Case {
        const char* name;
        SinkOptions options;
        std::int64_t travelled;
    };
    const Case cases[] = {
        {"immediate", {.relative = true}, 100},
        {"paced", {.paced = true, .relative = true}, 100},
        {"interpolated", {.paced = true, .interpolates = true, .relative = true}, 100},
        {"immediate, absolute", {}, 20},
        {"interpolated, absolute", {.paced = true, .interpolates = true}, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SinkRig rig(c.options);
        // Only 20 px remain before the right edge at 1920, while the gesture asks for 100. That
        // gives the two expected totals: 100 where the desktop moves relatively, 20 where the
        // displays hold the pointer.
        rig.poster.location = {1900, 500};
        sendFivePacketsOfTwenty(rig, true);
        rig.sink->finishMotion();
        // Runs the drain to its end. In the unpaced cases no driver was handed to the sink, so the
        // first tick returns false and the loop ends.
        while (rig.motionFrames.tick(1.0 / 60)) {
        }
        std::int64_t travelled = 0;
        for (const auto& event : rig.mouse()) travelled += event.deltaX;
        EXPECT_EQ(travelled, c.travelled);
    }
}

// Motion that such a desktop refused (its consent was taken back) is not posted once it takes
// input again: it would jump the pointer by a gesture long over.
TEST(QuartzPointerEventSink, MotionARelativeDesktopRefusedIsNotPostedLater) {
    for (const bool paced : {false, true}) {
        SCOPED_TRACE(paced ? "paced" : "immediate");
        SinkRig rig({.paced = paced, .relative = true});
        rig.sink->beginMotion(1);
        rig.poster.available = false;
        // These 50 px are refused and must be forgotten. If they stayed in the sum or in the
        // carried rest, the later event would show 60 instead of 10.
        rig.sink->move({}, 50, 0);
        rig.motionFrames.tick();
        rig.poster.available = true;
        rig.sink->move({}, 10, 0);
        // Sends gathered motion without waiting for a frame, so the same check serves the paced
        // and the immediate sink.
        rig.sink->flushMotion();
        ASSERT_EQ(rig.mouse().size(), 1u);
        EXPECT_EQ(rig.mouse()[0].deltaX, 10);
    }
}

TEST(QuartzPointerEventSink, FinishingWithNothingPendingResetsAtOnce) {
    SinkRig rig({.paced = true, .interpolates = true});
    rig.sink->beginMotion(1);
    // Nothing moved, so there is nothing to drain: the position is dropped and the frame driver is
    // stopped in this call, without waiting for a frame.
    rig.sink->finishMotion();
    EXPECT_FALSE(rig.sink->remainingMotionDrainTime());
    EXPECT_FALSE(rig.sink->logicalPosition());
    EXPECT_FALSE(rig.motionFrames.state->running);
}

TEST(QuartzPointerEventSink, ClicksAndButtonsPostTheirStates) {
    SinkRig rig;
    EXPECT_TRUE(rig.sink->click(PointerButton::left, 2));
    std::vector<std::pair<MouseEventType, std::int64_t>> seen;
    for (const auto& event : rig.mouse()) seen.emplace_back(event.type, event.clickState);
    // A double click is two full clicks whose state counts up. The first pair carries 1 and the
    // second 2.
    EXPECT_EQ(seen, (std::vector<std::pair<MouseEventType, std::int64_t>>{{MouseEventType::leftMouseDown, 1},
                                                                          {MouseEventType::leftMouseUp, 1},
                                                                          {MouseEventType::leftMouseDown, 2},
                                                                          {MouseEventType::leftMouseUp, 2}}));
    EXPECT_TRUE(rig.sink->setButton(PointerButton::right, true));
    EXPECT_EQ(rig.mouse().back().type, MouseEventType::rightMouseDown);
    EXPECT_EQ(rig.mouse().back().button, 1);

    // With the poster unavailable both calls return false, so the caller can tell that the input
    // did not go out.
    rig.poster.available = false;
    EXPECT_FALSE(rig.sink->click(PointerButton::left, 1));
    EXPECT_FALSE(rig.sink->setButton(PointerButton::right, false));
}

// The rest runs through the gesture: 2.6 posts 3 and leaves -0.4, then 0.3 makes -0.1 and another
// 0.3 makes 0.2, both rounding to 0. The first of those zero scrolls is still posted because its
// flag is false; with true it is skipped, yet its amount stays in the rest.
TEST(QuartzPointerEventSink, JsonScrollsKeepTheirRestUntilANewGesture) {
    SinkRig rig;
    rig.sink->postScroll(PointerScrollPhase::began, false, 0, 2.6);
    rig.sink->postScroll(PointerScrollPhase::changed, false, 0, 0.3);
    rig.sink->postScroll(PointerScrollPhase::changed, true, 0, 0.3);  // rounds to nothing: not posted
    auto scrolls = rig.scrolls();
    ASSERT_EQ(scrolls.size(), 2u);
    EXPECT_EQ(scrolls[0].wheel1, 3);
    EXPECT_EQ(scrolls[0].scrollPhase, 1);
    EXPECT_EQ(scrolls[1].wheel1, 0);
    EXPECT_NEAR(rig.sink->scrollResidual().y, 0.2, 1e-9);

    // 3e9 does not fit in 32 bits, so wheel1 stops at the largest value it can hold while the
    // 64-bit point delta keeps the full amount.
    rig.sink->postScroll(PointerScrollPhase::momentumChanged, false, 0, 3e9);
    rig.sink->postScroll(PointerScrollPhase::cancelled, false, 0, 0);
    scrolls = rig.scrolls();
    EXPECT_EQ(scrolls[2].wheel1, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(scrolls[2].pointDeltaAxis1, 3'000'000'000);
    EXPECT_EQ(scrolls[2].scrollPhase, 0);
    // Momentum is reported in its own field with the scroll phase at 0, and the cancelled scroll
    // does the reverse. An event here never carries both.
    EXPECT_EQ(scrolls[2].momentumPhase, 2);
    EXPECT_EQ(scrolls[3].scrollPhase, 8);
    EXPECT_EQ(scrolls[3].momentumPhase, 0);
}

TEST(QuartzPointerEventSink, TrackpadShortcutsPressTheirModifiersAroundTheKey) {
    using platform::keyflags::control;
    using platform::keyflags::secondaryFn;
    using platform::keyflags::shift;
    struct Case {
        PointerTrackpadAction action;
        std::vector<KeyEvent> events;
    };
    // A modifier change carries the flags as they stand after it, so the last release carries 0.
    // With two modifiers the releases run in reverse order. In previousSpace the extra secondaryFn
    // flag sits on the key events only, and no modifier press is posted for it.
    const std::vector<Case> cases{
        {PointerTrackpadAction::nextTab,
         {{KeyEventType::flagsChanged, 59, control},
          {KeyEventType::keyDown, 48, control},
          {KeyEventType::keyUp, 48, control},
          {KeyEventType::flagsChanged, 59, 0}}},
        {PointerTrackpadAction::previousSpace,
         {{KeyEventType::flagsChanged, 59, control},
          {KeyEventType::keyDown, 123, control | secondaryFn},
          {KeyEventType::keyUp, 123, control | secondaryFn},
          {KeyEventType::flagsChanged, 59, 0}}},
        {PointerTrackpadAction::previousTab,
         {{KeyEventType::flagsChanged, 59, control},
          {KeyEventType::flagsChanged, 56, control | shift},
          {KeyEventType::keyDown, 48, control | shift},
          {KeyEventType::keyUp, 48, control | shift},
          {KeyEventType::flagsChanged, 56, control},
          {KeyEventType::flagsChanged, 59, 0}}},
        {PointerTrackpadAction::back,
         {{KeyEventType::flagsChanged, 55, 0x100000},
          {KeyEventType::keyDown, 33, 0x100000},
          {KeyEventType::keyUp, 33, 0x100000},
          {KeyEventType::flagsChanged, 55, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.action));
        SinkRig rig;
        EXPECT_TRUE(rig.sink->postTrackpadShortcut(c.action));
        EXPECT_EQ(rig.keys(), c.events);
    }
    SinkRig refused;
    refused.poster.available = false;
    EXPECT_FALSE(refused.sink->postTrackpadShortcut(PointerTrackpadAction::nextTab));
    // A refused shortcut leaves no event at all, so no modifier stays pressed without its release.
    EXPECT_TRUE(refused.poster.events.empty());
}

TEST(QuartzPointerEventSink, BinaryScrollStreamsArePresentedOnFrames) {
    SinkRig rig({.scrollPaced = true});
    rig.sink->submitScroll(PointerScrollPhase::began, 1'000'000, false, 2'000'000, 0, 10);
    rig.sink->submitScroll(PointerScrollPhase::changed, 1'016'000, false, 2'016'000, 0, 10);
    rig.sink->submitScroll(PointerScrollPhase::changed, 1'032'000, false, 2'032'000, 0, 10);
    // The end adds no distance and has no second stamp. It must wait behind the 30 points still to
    // be shown, so that the closing phase comes last.
    rig.sink->submitScroll(PointerScrollPhase::ended, 1'032'000, false, std::nullopt, 0, 0);
    EXPECT_TRUE(rig.scrolls().empty());
    while (rig.scrollFrames.tick()) {
    }
    const auto scrolls = rig.scrolls();
    ASSERT_GE(scrolls.size(), 2u);
    EXPECT_EQ(scrolls.front().scrollPhase, 1);
    EXPECT_EQ(scrolls.back().scrollPhase, 4);
    std::int64_t total = 0;
    for (const auto& event : scrolls) total += event.pointDeltaAxis1;
    // Frames may divide the distance in any way, but the posted whole numbers must add up to the
    // 10 + 10 + 10 submitted.
    EXPECT_EQ(total, 30);
    EXPECT_TRUE(rig.sink->scrollPresenter().isIdle());
}

TEST(QuartzPointerEventSink, ScrollInputThatCannotBePacedIsPostedAtOnce) {
    SinkRig rig({.scrollPaced = true});
    // The scroll driver exists but will not run. Without the immediate path the scroll would wait
    // for a frame that never comes.
    rig.scrollFrames.state->refusesToStart = true;
    rig.sink->submitScroll(PointerScrollPhase::began, 1000, false, 5000, 0, 4);
    ASSERT_EQ(rig.scrolls().size(), 1u);
    EXPECT_EQ(rig.scrolls()[0].pointDeltaAxis1, 4);

    SinkRig idle;
    // An end with no stream before it has nothing to close, so it posts no event and leaves the
    // presenter idle.
    idle.sink->submitScroll(PointerScrollPhase::ended, 1000, false, std::nullopt, 0, 0);
    EXPECT_TRUE(idle.sink->scrollPresenter().isIdle());
    EXPECT_TRUE(idle.scrolls().empty());
}

TEST(QuartzPointerEventSink, SenderTimesAtTheEndOfTheClockDoNotWrap) {
    SinkRig rig({.scrollPaced = true});
    const auto last = std::numeric_limits<std::uint64_t>::max();
    rig.sink->submitScroll(PointerScrollPhase::began, last, false, 5000, 0, 4);
    // This stamp is 5 earlier than the one before. The newest time must stay at the maximum,
    // neither stepping back nor wrapping past it to a small number.
    rig.sink->submitScroll(PointerScrollPhase::changed, last - 5, false, 6000, 0, 4);
    EXPECT_EQ(rig.sink->scrollPresenter().newestTimeMicros, last);
    // No frame is ticked in this test, so both scrolls of 4 must have gone out by the time this
    // returns. A reset that threw away waiting distance would leave less than 8.
    rig.sink->resetScroll();
    std::int64_t total = 0;
    for (const auto& event : rig.scrolls()) total += event.pointDeltaAxis1;
    EXPECT_EQ(total, 8);
}

}  // namespace
