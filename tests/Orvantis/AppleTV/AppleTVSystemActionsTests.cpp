// The remote's system buttons on virtual time with a scripted driver: volume keys, desktop tasks,
// the single display worker with its confirmation, and cancelling everything.
#include <gtest/gtest.h>

#include "Orvantis/AppleTV/AppleTVSystemActions.hpp"
#include "Orvantis/Fakes/ScriptedSystemActionDriver.hpp"
#include "Platform/Simulated/RecordingKeyEvents.hpp"
#include "Support/LogCapture.hpp"
#include "Support/VirtualLoop.hpp"

namespace {

using orvanta::AppleTVSystemActionError;
using orvanta::AppleTVSystemActions;
using orvanta::RemoteButton;
using platform::SystemKey;
using platform::SystemKeyPhase;

using ScriptedDisplayDriver = ::fakes::ScriptedSystemActionDriver;

struct SystemActionsTest : ::testing::Test {
    testsupport::VirtualLoop loop;
    platform::RecordingKeyEvents keys;
    orvanta::SystemAudioKeyEvents audioKeys{keys};
    std::shared_ptr<ScriptedDisplayDriver> driver = std::make_shared<ScriptedDisplayDriver>(loop.clock);
    testsupport::LogCapture log;
    std::unique_ptr<AppleTVSystemActions> actions =
        std::make_unique<AppleTVSystemActions>(loop.clock, audioKeys, driver);
    bool authorized = true;

    std::function<bool()> check() {
        return [this] { return authorized; };
    }
    void press(RemoteButton button) { actions->perform(button, check()); }
    std::vector<std::string> failures() const {
        std::vector<std::string> lines;
        for (const auto& record : log.sink().records()) {
            if (record.level != base::LogLevel::error) continue;
            EXPECT_EQ(record.subsystem, "org.velmark.Orvanta.AppleTVRemote");
            EXPECT_EQ(record.category, "SystemActions");
            lines.push_back(record.message);
        }
        return lines;
    }
    static std::string failure(std::string_view action, std::string_view error) {
        return "Remote system action failed action=" + std::string(action) + " error=" + std::string(error);
    }
};

TEST_F(SystemActionsTest, RefusedCheckDoesNothingForAnyButton) {
    authorized = false;
    for (auto button : {RemoteButton::volumeUp, RemoteButton::volumeDown, RemoteButton::mute,
                        RemoteButton::home, RemoteButton::power, RemoteButton::sleep, RemoteButton::wake}) {
        press(button);
    }
    actions->perform(RemoteButton::sleep, nullptr);
    loop.advance(5);
    EXPECT_TRUE(keys.systemEvents().empty());
    EXPECT_TRUE(driver->calls.empty());
    EXPECT_FALSE(actions->desiredDisplay());
    EXPECT_TRUE(failures().empty());
}

TEST_F(SystemActionsTest, NavigationAndMediaButtonsAreNotSystemActions) {
    for (auto button :
         {RemoteButton::up, RemoteButton::down, RemoteButton::left, RemoteButton::right, RemoteButton::select,
          RemoteButton::back, RemoteButton::playPause, RemoteButton::siri}) {
        press(button);
    }
    loop.advance(5);
    EXPECT_TRUE(keys.systemEvents().empty());
    EXPECT_TRUE(driver->calls.empty());
    EXPECT_FALSE(actions->desiredDisplay());
}

TEST_F(SystemActionsTest, VolumeButtonsPressTheSystemKeys) {
    const std::vector<std::pair<RemoteButton, SystemKey>> cases{
        {RemoteButton::volumeUp, SystemKey::volumeUp},
        {RemoteButton::volumeDown, SystemKey::volumeDown},
        {RemoteButton::mute, SystemKey::mute}};
    std::vector<platform::RecordingKeyEvents::SystemEvent> expected;
    for (const auto& [button, key] : cases) {
        press(button);
        expected.emplace_back(key, SystemKeyPhase::keyDown);
        expected.emplace_back(key, SystemKeyPhase::keyUp);
    }
    // Posted at once, not on a later turn.
    EXPECT_EQ(keys.systemEvents(), expected);

    keys.setCanPost(false);
    press(RemoteButton::mute);
    EXPECT_EQ(keys.systemEvents(), expected);
    EXPECT_EQ(failures(), std::vector<std::string>{failure("audio", "unavailable")});
}

TEST_F(SystemActionsTest, EachHomePressRunsItsOwnDesktopTask) {
    driver->applyTime = 1;
    press(RemoteButton::home);
    press(RemoteButton::home);
    EXPECT_EQ(actions->runningDesktopTasks(), 2u);
    loop.advance(0.5);
    EXPECT_EQ(driver->mostRunning, 2);
    loop.advance(1);
    EXPECT_EQ(driver->calls, (std::vector<std::string>{"desktop", "desktop"}));
    EXPECT_EQ(actions->runningDesktopTasks(), 0u);
    EXPECT_TRUE(failures().empty());
}

TEST_F(SystemActionsTest, DesktopTaskChecksAgainAndLogsOnlyRealFailures) {
    // The check is asked again when the task runs: a remote gone meanwhile shows nothing.
    press(RemoteButton::home);
    authorized = false;
    loop.advance(1);
    EXPECT_TRUE(driver->calls.empty());
    EXPECT_EQ(actions->runningDesktopTasks(), 0u);

    authorized = true;
    driver->desktopOutcome = std::unexpected(AppleTVSystemActionError::unavailable());
    press(RemoteButton::home);
    loop.advance(1);
    EXPECT_EQ(failures(), std::vector<std::string>{failure("desktop", "unavailable")});

    driver->applyTime = 5;
    press(RemoteButton::home);
    loop.advance(1);
    actions->cancelAll();
    EXPECT_EQ(actions->runningDesktopTasks(), 0u);
    loop.advance(10);
    EXPECT_EQ(driver->calls.back(), "desktop:cancelled");
    EXPECT_EQ(failures().size(), 1u);
}

TEST_F(SystemActionsTest, SleepIsAppliedAndConfirmedThenTheWorkerEnds) {
    press(RemoteButton::sleep);
    EXPECT_TRUE(actions->isDisplayWorkerRunning());
    loop.advance(1);
    EXPECT_EQ(driver->calls, std::vector<std::string>{"sleep"});
    EXPECT_EQ(driver->asleep, true);
    EXPECT_FALSE(actions->desiredDisplay());
    EXPECT_FALSE(actions->isDisplayWorkerRunning());

    // Already where it was asked to be: no call, the request is dropped as reached.
    press(RemoteButton::sleep);
    loop.advance(1);
    EXPECT_EQ(driver->calls, std::vector<std::string>{"sleep"});
    EXPECT_FALSE(actions->desiredDisplay());
    EXPECT_TRUE(failures().empty());
}

TEST_F(SystemActionsTest, PowerTogglesTheDisplayItFindsOrThePendingRequest) {
    // A second press while the first is being applied flips the pending wish, which the worker
    // carries out once the first is confirmed.
    driver->applyTime = 0.5;
    press(RemoteButton::power);
    loop.advance(0.1);
    press(RemoteButton::power);
    EXPECT_EQ(actions->desiredDisplay()->asleep, false);
    loop.advance(3);
    EXPECT_EQ(driver->calls, (std::vector<std::string>{"sleep", "wake"}));
    EXPECT_EQ(driver->asleep, false);

    // Two presses before the worker has read anything: only the second wish is left, and the
    // display already shows it.
    driver->calls.clear();
    press(RemoteButton::power);
    press(RemoteButton::power);
    loop.advance(3);
    EXPECT_TRUE(driver->calls.empty());
    EXPECT_FALSE(actions->desiredDisplay());

    // A pending request whose remote is gone does not count: the display's state does, as the
    // worker finds it once it gets to the press.
    driver->applyTime = 0.5;
    press(RemoteButton::sleep);
    loop.advance(0.1);
    authorized = false;
    actions->perform(RemoteButton::power, [] { return true; });
    EXPECT_TRUE(actions->desiredDisplay()->toggle);
    loop.advance(3);
    EXPECT_EQ(driver->calls, (std::vector<std::string>{"sleep", "wake"}));
    EXPECT_EQ(driver->asleep, false);
    EXPECT_TRUE(failures().empty());
}

// The display's state is read afresh when a press needs it and while a change is confirmed,
// never on a timer: once the worker is done, nothing asks, and an unconfirmed change is read for
// its confirmation time only. A change the user made meanwhile is what the next press finds.
TEST_F(SystemActionsTest, TheDisplayIsReadOnlyWhileARequestNeedsIt) {
    press(RemoteButton::sleep);
    loop.advance(1);
    ASSERT_EQ(driver->asleep, true);
    const auto reads = driver->readTimes.size();
    loop.advance(600);
    EXPECT_EQ(driver->readTimes.size(), reads) << "idle: no reading";

    driver->asleep = false;  // woken by the user's own input
    press(RemoteButton::power);
    loop.advance(1);
    EXPECT_EQ(driver->calls, (std::vector<std::string>{"sleep", "sleep"}));

    driver->readTimes.clear();
    driver->displayFollows = false;
    press(RemoteButton::wake);
    loop.advance(600);
    EXPECT_EQ(failures(), std::vector<std::string>{failure("display", "timedOut")});
    ASSERT_FALSE(driver->readTimes.empty());
    EXPECT_LE(driver->readTimes.back() - driver->readTimes.front(),
              driver->applyTime + AppleTVSystemActions::defaultConfirmationTimeout +
                  2 * AppleTVSystemActions::confirmationPollInterval)
        << "read for its confirmation time, not on";
}

TEST_F(SystemActionsTest, PowerWithNoKnownDisplayStateRequestsNothing) {
    driver->asleep = std::nullopt;
    press(RemoteButton::power);
    loop.advance(3);
    EXPECT_FALSE(actions->desiredDisplay());
    EXPECT_FALSE(actions->isDisplayWorkerRunning());
    EXPECT_TRUE(driver->calls.empty());
    EXPECT_EQ(failures(), std::vector<std::string>{failure("display-state", "unavailable")});
}

TEST_F(SystemActionsTest, UnconfirmedWakeTimesOutAndTheNextRequestSkipsTheStateCheck) {
    driver->asleep = true;
    driver->displayFollows = false;
    press(RemoteButton::wake);
    loop.advance(0.1 + 1.9);
    EXPECT_TRUE(failures().empty());
    // Asked meanwhile, and equal to what the display shows: applied anyway after the failure.
    press(RemoteButton::sleep);
    loop.advance(0.2);
    EXPECT_EQ(failures(), std::vector<std::string>{failure("display", "timedOut")});
    EXPECT_EQ(driver->calls, (std::vector<std::string>{"wake", "sleep"}));
    loop.advance(3);
    EXPECT_FALSE(actions->desiredDisplay());
    EXPECT_FALSE(actions->isDisplayWorkerRunning());
}

TEST_F(SystemActionsTest, FailedApplyIsLoggedWithItsStatusAndDropped) {
    const std::vector<std::pair<AppleTVSystemActionError, std::string>> cases{
        {AppleTVSystemActionError::processFailed(1), "processFailed(1)"},
        {AppleTVSystemActionError::processSignalled(9), "processSignalled(9)"},
        {AppleTVSystemActionError::unavailable(), "unavailable"},
        {AppleTVSystemActionError::timedOut(), "timedOut"},
    };
    std::vector<std::string> expected;
    for (const auto& [error, text] : cases) {
        driver->outcome = std::unexpected(error);
        press(RemoteButton::sleep);
        loop.advance(1);
        expected.push_back(failure("display", text));
        EXPECT_FALSE(actions->desiredDisplay());
    }
    EXPECT_EQ(failures(), expected);
    // Nothing waits: the confirmation never ran.
    EXPECT_EQ(driver->calls.size(), cases.size());
}

TEST_F(SystemActionsTest, CancelAllStopsTheWorkerSilentlyAndTheNextWaitsForIt) {
    driver->applyTime = 5;
    driver->windDownTime = 0.3;
    press(RemoteButton::sleep);
    loop.advance(1);
    actions->cancelAll();
    EXPECT_FALSE(actions->desiredDisplay());
    EXPECT_FALSE(actions->isDisplayWorkerRunning());

    press(RemoteButton::sleep);
    loop.advance(0.2);
    // The cancelled call is still ending: the new worker has not touched the driver.
    EXPECT_EQ(driver->calls, (std::vector<std::string>{"sleep", "sleep:cancelled"}));
    loop.advance(6);
    EXPECT_EQ(driver->calls, (std::vector<std::string>{"sleep", "sleep:cancelled", "sleep"}));
    EXPECT_GE(driver->callTimes.back(), 1.3);
    EXPECT_EQ(driver->mostRunning, 1);
    EXPECT_EQ(driver->asleep, true);
    EXPECT_TRUE(failures().empty());
}

TEST_F(SystemActionsTest, CancelAllDuringConfirmationEndsWithoutTouchingTheNewRequest) {
    driver->displayFollows = false;
    press(RemoteButton::sleep);
    loop.advance(1);
    actions->cancelAll();
    // The new request belongs to a new worker, which must not be cleared by the old one.
    driver->displayFollows = true;
    driver->asleep = true;
    press(RemoteButton::wake);
    loop.advance(0.01);
    ASSERT_TRUE(actions->desiredDisplay());
    loop.advance(5);
    EXPECT_EQ(driver->calls, (std::vector<std::string>{"sleep", "wake"}));
    EXPECT_TRUE(failures().empty());
}

TEST_F(SystemActionsTest, DestroyedWhileWorkingEndsItsTasks) {
    driver->applyTime = 5;
    press(RemoteButton::sleep);
    press(RemoteButton::home);
    loop.advance(1);
    actions.reset();
    loop.advance(10);
    EXPECT_EQ(driver->running, 0);
    EXPECT_TRUE(failures().empty());
}

}  // namespace
