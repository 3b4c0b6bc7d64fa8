/*
 * Checks how announcements from a simulated monitor become the flags a session reports and the
 * calls its handler gets. An announcement is only queued on the virtual loop, so nothing shows
 * until poll() runs it, and the tests use that gap to stop, re-observe or destroy the session with
 * one on its way. The flags gathered from announcements, notified(), are kept apart from a direct
 * read of the monitor's state, readAvailability(), which leaves the screen saver out.
 */
#include <gtest/gtest.h>

#include "Orvantis/KeepAwake/NativeKeepAwakeDisplaySession.hpp"
#include "Platform/Simulated/SimulatedDisplaySessionMonitor.hpp"
#include "Support/VirtualLoop.hpp"

namespace orvanta {
namespace {

using platform::DisplaySessionField;
using Availability = KeepAwakeDisplayAvailability;

class NativeKeepAwakeDisplaySessionTest : public ::testing::Test {
protected:
    testsupport::VirtualLoop virtualLoop;
    std::shared_ptr<platform::SimulatedDisplaySessionMonitor> monitor =
        std::make_shared<platform::SimulatedDisplaySessionMonitor>();
    // Built from the loop's executor and the monitor, so both must stay declared above it: members
    // are initialised in declaration order and destroyed in reverse.
    NativeKeepAwakeDisplaySession session{virtualLoop.loop.executor(), monitor};
    int handled = 0;
};

TEST_F(NativeKeepAwakeDisplaySessionTest, EachAnnouncementSetsItsFieldAndCallsTheHandler) {
    session.observe([&] { ++handled; });
    EXPECT_TRUE(session.notified().isClear());
    // The rows build on each other: expected lists session active, screen locked, screen saver,
    // displays asleep, and each row changes one of them. After two rows it is {true, true, true,
    // false}, so unlocking in the third leaves {true, false, true, false}.
    const struct {
        DisplaySessionField field;
        bool value;
        Availability expected;
    } steps[] = {
        {DisplaySessionField::screenLocked, true, {true, true, false, false}},
        {DisplaySessionField::screenSaverRunning, true, {true, true, true, false}},
        {DisplaySessionField::screenLocked, false, {true, false, true, false}},
        {DisplaySessionField::screenSaverRunning, false, {true, false, false, false}},
        {DisplaySessionField::sessionActive, false, {false, false, false, false}},
        {DisplaySessionField::displaysAsleep, true, {false, false, false, true}},
        {DisplaySessionField::sessionActive, true, {true, false, false, true}},
        {DisplaySessionField::displaysAsleep, false, {true, false, false, false}},
    };
    for (const auto& step : steps) {
        monitor->announce(step.field, step.value);
        // Read between announce() and poll(), so a handler called straight from announce() would
        // fail the count below.
        const int before = handled;
        virtualLoop.poll();
        EXPECT_EQ(session.notified(), step.expected) << static_cast<int>(step.field) << "=" << step.value;
        EXPECT_EQ(handled, before + 1);
    }
}

TEST_F(NativeKeepAwakeDisplaySessionTest, AnnouncementsQueuedBeforeStopAreIgnored) {
    session.observe([&] { ++handled; });
    monitor->announce(DisplaySessionField::screenLocked, true);
    session.stop();
    virtualLoop.poll();
    EXPECT_TRUE(session.notified().isClear());
    EXPECT_EQ(handled, 0);

    // Observing again after a stop: an announcement queued for the old observation stays ignored.
    session.observe([&] { ++handled; });
    monitor->announce(DisplaySessionField::screenLocked, true);
    session.observe([&] { ++handled; });
    virtualLoop.poll();
    EXPECT_EQ(handled, 0);
}

TEST_F(NativeKeepAwakeDisplaySessionTest, ObservingAgainStartsClear) {
    session.observe([&] { ++handled; });
    monitor->announce(DisplaySessionField::sessionActive, false);
    monitor->announce(DisplaySessionField::screenSaverRunning, true);
    virtualLoop.poll();
    EXPECT_FALSE(session.notified().isClear());
    session.observe([&] { ++handled; });
    // No poll in between: the second observe() itself has to drop the flags gathered above.
    EXPECT_TRUE(session.notified().isClear());
}

TEST_F(NativeKeepAwakeDisplaySessionTest, AFreshReadComesFromTheSessionAndNeverSeesTheScreenSaver) {
    monitor->setState(platform::DisplaySessionState{.sessionIsActive = true,
                                                    .screenIsLocked = true,
                                                    .screenSaverIsRunning = true,
                                                    .displaysAreAsleep = true});
    EXPECT_EQ(session.readAvailability(), (Availability{true, true, false, true}));
    monitor->setState(std::nullopt);
    EXPECT_EQ(session.readAvailability(), (Availability{false, false, false, false}))
        << "an unknown session is not clear";
}

TEST(NativeKeepAwakeDisplaySession, NothingArrivesOnceTheSessionIsGone) {
    testsupport::VirtualLoop virtualLoop;
    auto monitor = std::make_shared<platform::SimulatedDisplaySessionMonitor>();
    int handled = 0;
    auto session = std::make_unique<NativeKeepAwakeDisplaySession>(virtualLoop.loop.executor(), monitor);
    session->observe([&] { ++handled; });
    monitor->announce(DisplaySessionField::screenLocked, true);
    // Destroyed with the announcement still queued; the poll then runs what is left without a
    // session to receive it.
    session.reset();
    virtualLoop.poll();
    EXPECT_EQ(handled, 0);
}

}  // namespace
}  // namespace orvanta
