// Pacing logic: the timeline's estimates and playhead, and the scroll presenter's phases.
#include <gtest/gtest.h>

#include "Orvantis/Pointer/PointerInterpolationTimeline.hpp"
#include "Orvantis/Pointer/PointerScrollStreamPresenter.hpp"

namespace {

using namespace orvanta;
using ScrollPhase = PointerScrollPhase;
using Event = PointerScrollStreamPresenter::Event;

// A fresh timeline already has a delay before its first sample. With steady gaps and no lateness
// the delay is 1.5 times the gap: 8000 gives 12000 and 20000 gives 30000.
TEST(PointerInterpolationTimeline, PlaybackDelayFollowsGapAndLateness) {
    PointerInterpolationTimeline fresh;
    EXPECT_DOUBLE_EQ(fresh.playbackDelay(), 25000.5);

    PointerInterpolationTimeline steady;
    for (std::uint64_t t = 0; t <= 80000; t += 8000) steady.append(t, std::nullopt, {});
    EXPECT_DOUBLE_EQ(steady.playbackDelay(), 12000);

    PointerInterpolationTimeline clocked;
    clocked.append(0, 5000, {});
    clocked.append(20000, 25000, {});
    EXPECT_DOUBLE_EQ(clocked.playbackDelay(), 30000);
    // A packet 50 ms later than the estimate raises lateness by at most 15 ms per packet, to 60 ms.
    for (int packet = 2; packet < 8; ++packet) {
        clocked.append(packet * 20000, packet * 20000 + 5000 + 50000, {});
    }
    EXPECT_DOUBLE_EQ(clocked.playbackDelay(), 60000);
}

// The first gap is taken as it is, later ones move the estimate by a tenth of the difference:
// 10000 + 0.1 * (20000 - 10000) = 11000. Long gaps are kept out so that a resting finger doesn't
// slow playback.
TEST(PointerInterpolationTimeline, GapsSmoothAndPausesShift) {
    PointerInterpolationTimeline timeline;
    timeline.append(0, std::nullopt, {});
    timeline.append(10000, std::nullopt, {});
    EXPECT_EQ(timeline.smoothedGapMicros(), 10000);
    timeline.append(30000, std::nullopt, {});
    EXPECT_EQ(timeline.smoothedGapMicros(), 11000);
    // 70 ms: no smoothing, no shift.
    EXPECT_EQ(timeline.append(100000, 1000000, {}), 0u);
    EXPECT_EQ(timeline.smoothedGapMicros(), 11000);

    // The 150000 pause is cut down to one usual gap of 10000 by moving the older waypoints 140000
    // later. They end at 150000, right before the new 160000, so playback doesn't crawl through
    // the pause.
    PointerInterpolationTimeline paused;
    paused.append(0, std::nullopt, {});
    paused.append(10000, std::nullopt, {});
    EXPECT_EQ(paused.append(160000, 1000000, {}), 140000u);
    EXPECT_EQ(paused.waypoints()[0].timeMicros, 140000u);
    EXPECT_EQ(paused.waypoints()[1].timeMicros, 150000u);
    // Without a receive time the same pause shifts nothing.
    PointerInterpolationTimeline unstamped;
    unstamped.append(0, std::nullopt, {});
    unstamped.append(10000, std::nullopt, {});
    EXPECT_EQ(unstamped.append(160000, std::nullopt, {}), 0u);
}

// Waypoint times never go back: a sample stamped 5000 or 4000 after 5000 replaces the newest
// position but leaves its time at 5000.
TEST(PointerInterpolationTimeline, LateSamplesOnlyCorrectTheNewestAndTheListIsBounded) {
    PointerInterpolationTimeline timeline;
    timeline.append(5000, std::nullopt, {1, 1});
    timeline.append(5000, std::nullopt, {2, 2});
    timeline.append(4000, std::nullopt, {3, 3});
    ASSERT_EQ(timeline.waypoints().size(), 1u);
    EXPECT_EQ(timeline.waypoints()[0], (PointerInterpolationTimeline::Waypoint{5000, {3, 3}}));
    // With the first waypoint these make 25, one above the bound of 24, so the one at 5000 is
    // dropped and 6000 becomes the front.
    for (std::uint64_t index = 1; index <= 24; ++index)
        timeline.append(5000 + index * 1000, std::nullopt, {});
    EXPECT_EQ(timeline.waypoints().size(), 24u);
    EXPECT_EQ(timeline.waypoints().front().timeMicros, 6000u);
}

// A smaller receive-minus-send difference is adopted at once, as it reflects less network delay. A
// larger one raises the offset only a little, from 3000 to 3100 here, and the rest counts as
// lateness: 8000 - 3100 = 4900.
TEST(PointerInterpolationTimeline, ClockOffsetFollowsTheLeastDelayedPackets) {
    PointerInterpolationTimeline timeline;
    timeline.append(0, 5000, {});
    EXPECT_EQ(timeline.receiverClockOffsetMicros(), 5000);
    // Receive minus send: 5000, 3000, 8000, each 10 ms apart in receive time.
    timeline.append(12000, 15000, {});
    EXPECT_EQ(timeline.receiverClockOffsetMicros(), 3000);
    timeline.append(17000, 25000, {});
    EXPECT_DOUBLE_EQ(*timeline.receiverClockOffsetMicros(), 3100);
    EXPECT_DOUBLE_EQ(timeline.lateArrivalMicros(), 4900);
}

TEST(PointerInterpolationTimeline, SamplesInterpolateAndNeverMoveBackwards) {
    PointerInterpolationTimeline single;
    // A lone sample is returned as it stands and puts the playhead on its own time.
    single.append(700, std::nullopt, {4, 5});
    EXPECT_EQ(single.sample(std::nullopt, std::nullopt, 1.0 / 60), (PointerPoint{4, 5}));
    EXPECT_EQ(single.playheadMicros(), 700);

    // Without a clock the target trails the newest by the delay: 10000 - 10000 = 0, then a
    // quarter of the way with a playhead forced by the catch-up window.
    PointerInterpolationTimeline pair;
    pair.append(0, std::nullopt, {0, 0});
    pair.append(10000, std::nullopt, {100, 40});
    EXPECT_EQ(pair.sample(std::nullopt, std::nullopt, 0.0025), (PointerPoint{0, 0}));
    // A frame of 0.0025 s is a quarter of the 0.01 s window, so the playhead covers a quarter of
    // the remaining 10000 and stops at 2500, a quarter of the way to {100, 40}.
    const auto quarter = pair.sample(std::nullopt, 0.01, 0.0025);
    ASSERT_TRUE(quarter);
    EXPECT_DOUBLE_EQ(quarter->x, 25);
    EXPECT_DOUBLE_EQ(quarter->y, 10);

    // Receive times are in microseconds while sample takes its clock in seconds, so 1.02 stands
    // for 1'020'000.
    PointerInterpolationTimeline clocked;
    clocked.append(0, 1'000'000, {0, 0});
    clocked.append(16000, 1'016'000, {10, 0});
    clocked.sample(1.02, std::nullopt, 1.0 / 60);
    const double before = *clocked.playheadMicros();
    clocked.sample(0.5, std::nullopt, 1.0 / 60);  // the target falls far behind
    EXPECT_GE(*clocked.playheadMicros(), before);
}

TEST(PointerInterpolationTimeline, UnderrunsAreEasedOncePerNewestSampleAtHighRates) {
    // The offset is 1'000'000 and the delay 1.5 * 16000 = 24000. At 1.05 s the target is 50000 -
    // 24000 = 26000, beyond the newest sample at 16000, which is the underrun both frame lengths
    // are tried on.
    auto underrun = [](double frame) {
        PointerInterpolationTimeline timeline;
        timeline.append(0, 1'000'000, {0, 0});
        timeline.append(16000, 1'016'000, {16, 0});
        timeline.sample(1.0, std::nullopt, frame);  // playhead set at the oldest sample
        const double start = *timeline.playheadMicros();
        timeline.sample(1.05, std::nullopt, frame);  // the clock-driven target passes the newest sample
        return std::pair{start, *timeline.playheadMicros()};
    };
    const auto [start60, eased] = underrun(1.0 / 60);
    // At 60 Hz the playhead covers 65% of what is left, from 0 to 10400, instead of jumping. At 30
    // Hz it goes straight to 16000.
    EXPECT_DOUBLE_EQ(eased, start60 + 0.65 * (16000 - start60));
    const auto [start30, snapped] = underrun(1.0 / 30);
    EXPECT_DOUBLE_EQ(snapped, 16000);
    (void)start30;

    PointerInterpolationTimeline again;
    again.append(0, 1'000'000, {0, 0});
    again.append(16000, 1'016'000, {16, 0});
    again.sample(1.0, std::nullopt, 1.0 / 60);
    again.sample(1.05, std::nullopt, 1.0 / 60);
    again.sample(1.05, std::nullopt, 1.0 / 60);
    EXPECT_DOUBLE_EQ(*again.playheadMicros(), 16000);  // the second underrun is not eased
}

// Positions decide, not times: two samples at the same point leave nothing to play even though
// their times differ.
TEST(PointerInterpolationTimeline, PendingMotionMeansSomethingOlderDiffersFromTheNewest) {
    PointerInterpolationTimeline timeline;
    timeline.append(0, std::nullopt, {1, 1});
    EXPECT_FALSE(timeline.hasPendingMotion());
    timeline.append(1000, std::nullopt, {1, 1});
    EXPECT_FALSE(timeline.hasPendingMotion());
    timeline.append(2000, std::nullopt, {2, 1});
    EXPECT_TRUE(timeline.hasPendingMotion());
}

// Each step emits how far logical has moved since the last emission, so 30 and then 45 give 30 and
// 15. The began event goes out even with a zero delta, and the last movement is emitted before a
// separate, empty ended event.
TEST(PointerScrollStreamPresenter, AStreamBeginsChangesAndEndsInOrder) {
    PointerScrollStreamPresenter presenter(false);
    presenter.beginStream(false, 100000, false);
    auto events = presenter.step(std::nullopt, 1.0 / 60);
    EXPECT_EQ(events, (PointerScrollStreamPresenter::Events{Event{0, 0, ScrollPhase::began}}));
    EXPECT_TRUE(presenter.step(std::nullopt, 1.0 / 60).empty());  // zero-delta frames emit nothing
    presenter.logical = {0, 30};
    EXPECT_EQ(presenter.step(std::nullopt, 1.0 / 60),
              (PointerScrollStreamPresenter::Events{Event{0, 30, ScrollPhase::changed}}));
    presenter.logical = {0, 45};
    presenter.endLastStream(ScrollPhase::ended);
    EXPECT_EQ(presenter.step(std::nullopt, 1.0 / 60),
              (PointerScrollStreamPresenter::Events{Event{0, 15, ScrollPhase::changed},
                                                    Event{0, 0, ScrollPhase::ended}}));
    EXPECT_TRUE(presenter.isIdle());
}

// The receiver clock stays at 0.0 on every step, so waiting for the playhead alone would never
// finish the stream. The presenter gives up on the 31st frame at 60 Hz and sends the end anyway.
TEST(PointerScrollStreamPresenter, AnEndThePlayheadNeverReachesIsForcedOut) {
    PointerScrollStreamPresenter presenter(true);
    presenter.beginStream(false, 1'000'000, false);
    presenter.logical = {0, 10};
    presenter.timeline().append(1'000'000, std::nullopt, presenter.logical);
    presenter.newestTimeMicros = 1'000'000;
    presenter.timeline().append(1'016'000, 1'016'000, presenter.logical);
    // The end lies beyond every sample, so the playhead can never pass it.
    presenter.newestTimeMicros = 5'000'000;
    presenter.endLastStream(ScrollPhase::ended);
    int frames = 0;
    bool ended = false;
    // The bound of 40 turns an end that never comes into a failed expectation instead of a hang.
    while (!ended && frames < 40) {
        ++frames;
        for (const auto& event : presenter.step(0.0, 1.0 / 60)) ended |= event.phase == ScrollPhase::ended;
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(frames, 31);
}

// Whatever logical holds when the momentum stream begins still belongs to the open one. So 5 goes
// out with began, that stream is closed, and only 8 - 5 = 3 counts as momentum.
TEST(PointerScrollStreamPresenter, AMomentumStreamEndsTheOpenOne) {
    PointerScrollStreamPresenter presenter(false);
    presenter.beginStream(false, 0, false);
    presenter.logical = {5, 0};
    presenter.beginStream(true, 20000, false);
    presenter.logical = {8, 0};
    const auto events = presenter.flush();
    EXPECT_EQ(events, (PointerScrollStreamPresenter::Events{Event{5, 0, ScrollPhase::began},
                                                            Event{0, 0, ScrollPhase::ended},
                                                            Event{3, 0, ScrollPhase::momentumBegan}}));
    // The finished stream is removed by the flush, while the momentum stream stays because nothing
    // has ended it.
    EXPECT_EQ(presenter.streams().size(), 1u);
}

}  // namespace
