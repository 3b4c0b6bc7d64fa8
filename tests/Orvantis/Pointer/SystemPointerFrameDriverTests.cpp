// The frame driver's rate choice, its bridge to the main loop and its tick timing, with frames
// offered by hand.
#include <gtest/gtest.h>

#include <deque>

#include "Orvantis/Pointer/SystemPointerFrameDriver.hpp"

namespace {

using namespace orvanta;

// The driver holds this layout by reference, so a test that changes bounds or rate after make()
// changes what the next frameRate() call sees.
struct FixedDisplays final : platform::DisplayLayout {
    std::vector<platform::ScreenRect> bounds{{0, 0, 1920, 1080}};
    double rate = 120;
    std::vector<platform::ScreenRect> activeDisplayBounds() const override { return bounds; }
    double refreshRate(platform::ScreenPoint) const override { return rate; }
};

// Lets a test fire frames itself. The driver owns the clock through a unique_ptr, so the callback
// and the period live in a shared State that the fixture keeps a handle to.
struct HandClock final : platform::FrameClock {
    struct State {
        Frame frame;
        double period = 0;
        bool refuses = false;
    };
    std::shared_ptr<State> state;
    explicit HandClock(std::shared_ptr<State> s) : state(std::move(s)) {}
    bool start(double period, Frame frame) override {
        if (state->refuses) return false;
        state->period = period;
        state->frame = std::move(frame);
        return true;
    }
    // Drops the stored callback, so a test that wants to fire a frame after a stop must copy it
    // beforehand.
    void stop() override { state->frame = nullptr; }
};

class SystemPointerFrameDriverTests : public ::testing::Test {
protected:
    FixedDisplays displays;
    std::shared_ptr<HandClock::State> clock = std::make_shared<HandClock::State>();
    std::deque<std::function<void()>> mainLoop;
    std::vector<PointerFrameTiming> ticks;

    // An override of 0 means none: make() follows the 120 of FixedDisplays, while make(75) yields
    // 75 whatever the monitor reports.
    std::unique_ptr<SystemPointerFrameDriver> make(double rateOverride = 0) {
        return std::make_unique<SystemPointerFrameDriver>(SystemPointerFrameDriver::Collaborators{
            .clock = std::make_unique<HandClock>(clock),
            .displays = displays,
            .pointerLocation =
                [] {
                    return platform::ScreenPoint{10, 10};
                },
            .scheduler = [this](std::function<void()> work) { mainLoop.push_back(std::move(work)); },
            .rateOverride = rateOverride,
        });
    }
    void runMainLoop() {
        while (!mainLoop.empty()) {
            // Taken out of the queue before it runs, because the work may schedule more on the
            // same deque; such work runs in this same call.
            auto work = std::move(mainLoop.front());
            mainLoop.pop_front();
            work();
        }
    }
    PointerFrameDriving::Tick recorder() {
        return [this](const PointerFrameTiming& timing) { ticks.push_back(timing); };
    }
};

TEST_F(SystemPointerFrameDriverTests, TheRateComesFromTheMonitorTheOverrideOrAFallback) {
    auto driver = make();
    driver->start(recorder());
    EXPECT_TRUE(driver->isRunning());
    EXPECT_DOUBLE_EQ(driver->nominalFrameDuration(), 1.0 / 120);
    EXPECT_DOUBLE_EQ(clock->period, 1.0 / 120);
    displays.rate = 0;  // what Xvfb reports
    // A reported 0 is raised to 1 frame per second, so the frame duration 1 / rate stays finite.
    EXPECT_DOUBLE_EQ(driver->frameRate(), 1);
    EXPECT_DOUBLE_EQ(make(75)->frameRate(), 75);
    displays.bounds.clear();
    // With no display to ask, 60 is used, although rate is still 0 here.
    EXPECT_DOUBLE_EQ(driver->frameRate(), 60);

    clock->refuses = true;
    // The driver was running until now; a refused restart has to leave it stopped.
    driver->start(recorder());
    EXPECT_FALSE(driver->isRunning());
}

TEST_F(SystemPointerFrameDriverTests, AtMostOneTickWaitsForTheMainLoop) {
    auto driver = make();
    driver->start(recorder());
    clock->frame(1.0, 1.008);
    clock->frame(1.008, 1.016);  // the first still waits: dropped
    runMainLoop();
    ASSERT_EQ(ticks.size(), 1u);
    // The first tick has been delivered, so the place in the queue is free again: 2 ticks from 3
    // frames.
    clock->frame(1.016, 1.024);
    runMainLoop();
    EXPECT_EQ(ticks.size(), 2u);
}

TEST_F(SystemPointerFrameDriverTests, TicksOfAStoppedOrRestartedRunNeverArrive) {
    auto driver = make();
    driver->start(recorder());
    // A copy, because start() overwrites clock->frame; it plays a clock that still fires for the
    // earlier run.
    auto oldFrame = clock->frame;
    oldFrame(1.0, 1.008);
    driver->start(recorder());  // restart while the old tick waits
    runMainLoop();
    oldFrame(1.008, 1.016);
    runMainLoop();
    EXPECT_TRUE(ticks.empty());
    // This frame belongs to the current run, but the stop comes before the loop reaches it.
    clock->frame(1.016, 1.024);
    driver->stop();
    runMainLoop();
    EXPECT_TRUE(ticks.empty());
}

TEST_F(SystemPointerFrameDriverTests, DurationsFollowTargetsAndAreCapped) {
    auto driver = make();
    driver->start(recorder());
    auto frame = [&](double now, double target) {
        clock->frame(now, target);
        runMainLoop();
    };
    frame(1.0, 1.0);  // no advance: the nominal frame stands in
    frame(1.01, 1.02);
    frame(1.12, 1.13);  // after a stall
    ASSERT_EQ(ticks.size(), 3u);
    EXPECT_DOUBLE_EQ(ticks[0].targetTimestamp, 1.0 + 1.0 / 120);
    EXPECT_NEAR(ticks[0].duration, 1.0 / 120, 1e-12);
    // The targets are 1 + 1/120, 1.02 and 1.13. The second duration is 1.02 - 1.00833 = 0.01167;
    // the third would be 1.13 - 1.02 = 0.11 and is cut to 0.05.
    EXPECT_NEAR(ticks[1].duration, 1.02 - (1.0 + 1.0 / 120), 1e-12);
    EXPECT_DOUBLE_EQ(ticks[2].duration, 0.05);
}

}  // namespace
