#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "Base/OneShotSignal.hpp"
#include "Orvantis/Fakes/EnabledDaemonRegistration.hpp"
#include "Orvantis/KeepAwake/KeepAwakeCommandHandler.hpp"
#include "Orvantis/KeepAwake/KeepAwakeManager.hpp"
#include "Orvantis/KeepAwake/NativeKeepAwakeService.hpp"
#include "Platform/Linux/UnixDaemonConnector.hpp"
#include "Support/PollUntil.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/VirtualLoop.hpp"

namespace orvanta {
namespace {

using platform::DaemonRegistrationStatus;
using sentrel::KeepAwakeFailure;
using sentrel::KeepAwakeReply;
using Op = KeepAwakeDaemonOperation;
using State = KeepAwakeControlState;

// Answers at once and stands in for both the idle and the display assertion. The flag is public so
// that a test can drop the assertion without the manager being told.
class ScriptedAssertion final : public KeepAwakeIdleSleepControlling {
public:
    bool acquire() override {
        // A refusal returns before the flag is touched, so it leaves the assertion as it was.
        if (failAcquire) return false;
        held = true;
        return true;
    }
    bool release() override {
        held = false;
        return true;
    }
    bool isHeld() override { return held; }
    bool held = false;
    bool failAcquire = false;
};

// An assertion taken by a call to another process: the answer comes when the test gives it.
class DeferredAssertion final : public KeepAwakeIdleSleepControlling {
public:
    // Takes nothing itself and only reports what is held, so the assertion can become held through
    // answer() alone.
    bool acquire() override { return held; }
    bool release() override {
        held = false;
        return true;
    }
    bool isHeld() override { return held; }
    bool acquiresInBackground() const override { return true; }
    void acquireInBackground(std::function<void(bool)> completion) override {
        // There is room for one completion: a second request before the answer would replace the
        // first.
        pending = std::move(completion);
    }
    void answer(bool acquired) {
        // Set before the completion runs, so that code called from it already finds the new value
        // in isHeld().
        held = acquired;
        auto completion = std::move(pending);
        // Cleared before the call, so a completion that asks for the assertion again can store its
        // own completion here without losing it. A moved-from function has no guaranteed state,
        // hence the explicit null.
        pending = nullptr;
        completion(acquired);
    }
    bool held = false;
    std::function<void(bool)> pending;
};

// Both ways of reading the availability give the same value, so a change reported by change() and
// one read afresh cannot disagree.
class ScriptedDisplaySession final : public KeepAwakeDisplaySessionObserving {
public:
    void observe(std::function<void()> h) override { handler = std::move(h); }
    void stop() override { handler = nullptr; }
    KeepAwakeDisplayAvailability notified() const override { return availability; }
    KeepAwakeDisplayAvailability readAvailability() override { return availability; }
    void change(KeepAwakeDisplayAvailability value) {
        availability = value;
        // The new value is stored first, because the handler takes no argument and has to read it
        // back. The handler is null before observe() and after stop().
        if (handler) handler();
    }
    KeepAwakeDisplayAvailability availability;
    std::function<void()> handler;
};

// The daemon client in memory: each call takes its next scripted reply (a clean one when none
// is left) and is recorded.
class ScriptedService final : public KeepAwakeServiceAccess {
public:
    DaemonRegistrationStatus registrationStatus() override { return status; }
    base::Awaitable<KeepAwakeServiceResult<>> registerDaemon() override {
        ++registrations;
        // Registering succeeds as a call whatever status it leads to. A test that sets
        // requiresApproval here gets a daemon that is registered but may not be used yet.
        status = statusAfterRegister;
        co_return KeepAwakeServiceResult<>{};
    }
    base::Awaitable<KeepAwakeServiceResult<>> unregisterDaemon() override {
        ++unregistrations;
        status = DaemonRegistrationStatus::notRegistered;
        co_return KeepAwakeServiceResult<>{};
    }
    base::Awaitable<KeepAwakeServiceResult<KeepAwakeReply>> perform(Op operation) override {
        // Recorded before any waiting, so a test can see that a call is under way while its answer
        // is still held back.
        calls.push_back(operation);
        callTimes.push_back(clock ? clock->uptime() : 0.0);
        if (gate) co_await base::OneShotSignal::wait(gate);
        // The time of the call was noted before this wait, so callTimes holds when the daemon was
        // asked and not when it answered.
        if (clock && latency > 0) co_await clock->sleep(latency);
        // The reply is picked after the waits, so replies scripted while a call is pending still
        // apply to it.
        if (!replies.empty()) {
            auto next = replies.front();
            replies.pop_front();
            co_return next;
        }
        // With no script left, activate and renew report an active lease, while status and
        // deactivate report none. Neither carries a failure.
        KeepAwakeReply scriptedReply;
        scriptedReply.active = operation == Op::activate || operation == Op::renew;
        co_return scriptedReply;
    }
    void invalidateConnection() override { ++invalidations; }

    // Enabled from the start, so a test of the lid-closed mode needs no registration unless it
    // sets another status.
    DaemonRegistrationStatus status = DaemonRegistrationStatus::enabled;
    DaemonRegistrationStatus statusAfterRegister = DaemonRegistrationStatus::enabled;
    std::deque<KeepAwakeServiceResult<KeepAwakeReply>> replies;
    // While set, every call waits for it before answering.
    std::shared_ptr<base::OneShotSignal> gate;
    std::vector<Op> calls;
    // With a clock: when each call was made, and how long each answer takes.
    base::ControlTimeSource* clock = nullptr;
    // In seconds of the virtual clock, and without effect while no clock is set.
    double latency = 0;
    std::vector<double> callTimes;
    int registrations = 0;
    int unregistrations = 0;
    int invalidations = 0;
};

// Occupied without active describes a lease in other hands, which the manager reports as busy.
KeepAwakeReply scriptedReply(bool active, std::optional<KeepAwakeFailure> failure = {},
                             bool occupied = false) {
    KeepAwakeReply r;
    r.active = active;
    r.failure = failure;
    r.occupied = occupied;
    return r;
}

class KeepAwakeManagerTest : public ::testing::Test {
protected:
    // Takes the collaborators as they are at this moment, so a test that swaps the settings or the
    // service must do so first. An earlier manager is destroyed only after the new one is built,
    // which is why tests that loop reset it themselves.
    void make() {
        manager = std::make_unique<KeepAwakeManager>(
            defaults, virtualLoop.clock,
            KeepAwakeManager::Collaborators{service, idle, display, session, &activation});
    }
    // Runs what is ready and then moves time by a hundredth of a second. That is far short of the
    // five-second tick, so one settle hardly brings the next tick closer.
    void settle() {
        virtualLoop.poll();
        virtualLoop.advance(0.01);
    }
    std::shared_ptr<DeferredAssertion> enabledWithDeferredAssertion();

    testsupport::VirtualLoop virtualLoop;
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::memory();
    std::shared_ptr<ScriptedService> service = std::make_shared<ScriptedService>();
    std::shared_ptr<ScriptedAssertion> idle = std::make_shared<ScriptedAssertion>();
    std::shared_ptr<ScriptedAssertion> display = std::make_shared<ScriptedAssertion>();
    std::shared_ptr<ScriptedDisplaySession> session = std::make_shared<ScriptedDisplaySession>();
    platform::ApplicationActivation activation;
    // Declared last and so destroyed first, while the loop, the clock and the activation it was
    // given still exist.
    std::unique_ptr<KeepAwakeManager> manager;
};

TEST_F(KeepAwakeManagerTest, OnAndOffHoldAndReleaseTheIdleAssertionOnly) {
    make();
    manager->start();
    settle();
    EXPECT_FALSE(manager->isMonitoring());
    manager->setEnabled(true);
    // Busy from the request itself, before the loop has had a turn.
    EXPECT_TRUE(manager->isBusy());
    settle();
    EXPECT_TRUE(idle->held);
    EXPECT_EQ(manager->state(), State::on);
    EXPECT_FALSE(manager->isBusy());
    EXPECT_EQ(manager->displayProtectionState(), State::off);
    EXPECT_FALSE(manager->isDisplayProtectionSuspended());
    EXPECT_TRUE(manager->isMonitoring());
    // With neither the lid-closed mode chosen nor a recovery flag stored, the daemon is not
    // contacted at all.
    EXPECT_TRUE(service->calls.empty());
    manager->setEnabled(false);
    settle();
    EXPECT_FALSE(idle->held);
    EXPECT_EQ(manager->state(), State::off);
    EXPECT_FALSE(manager->isMonitoring());
}

TEST_F(KeepAwakeManagerTest, ObserversHearOfAChangeBeforeItAndOfNothingElse) {
    defaults->set(KeepAwakeManager::preventScreenLockKey, true);
    make();
    std::vector<std::pair<State, State>> seen;  // (state, display state) as each observer call found them
    // Reading the state inside the callback is what shows the order: an observer told after the
    // change would record the new values.
    auto subscription = manager->observeChanges(
        [&] { seen.emplace_back(manager->state(), manager->displayProtectionState()); });
    manager->start();
    settle();
    EXPECT_EQ(seen.size(), 2U) << "busy while the start's transition runs, then idle again";
    seen.clear();

    manager->setEnabled(true);
    settle();
    ASSERT_EQ(manager->displayProtectionState(), State::on);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), std::pair(State::off, State::off)) << "told before the change";
    seen.clear();

    session->change({});  // the same session again: nothing changes, nobody is told
    EXPECT_TRUE(seen.empty());
    session->change({.screenIsLocked = true});
    EXPECT_FALSE(seen.empty());
    // Locking the screen ends with display protection off, yet the first notice still finds it on.
    EXPECT_EQ(seen.front(), std::pair(State::on, State::on));

    // Dropping the subscription ends the notices. The switch-off that follows would otherwise be
    // recorded.
    subscription.reset();
    seen.clear();
    manager->setEnabled(false);
    settle();
    EXPECT_TRUE(seen.empty());
}

// The loop gets no turn between the two requests, so both are open at once. The end state has to
// match the second: off, with nothing held.
TEST_F(KeepAwakeManagerTest, OnlyTheLatestOfTwoRequestsRuns) {
    make();
    manager->start();
    manager->setEnabled(true);
    manager->setEnabled(false);
    settle();
    EXPECT_FALSE(idle->held);
    EXPECT_EQ(manager->state(), State::off);
}

TEST_F(KeepAwakeManagerTest, FailedAssertionAndLostAssertion) {
    make();
    manager->start();
    idle->failAcquire = true;
    manager->setEnabled(true);
    settle();
    EXPECT_EQ(manager->state(), State::failed);
    EXPECT_EQ(manager->failure(), KeepAwakeFailure::power);

    // A failure is not final: asking for on again, without switching off first, makes another
    // attempt.
    idle->failAcquire = false;
    manager->setEnabled(true);
    settle();
    ASSERT_EQ(manager->state(), State::on);
    idle->held = false;  // taken away behind our back
    // The assertion sends no notice when it is lost, so the manager finds out by looking at it on
    // its monitoring tick. Five seconds bring the next one.
    virtualLoop.advance(5.0);
    settle();
    EXPECT_FALSE(manager->isEnabled());
    // The wish is withdrawn together with the state, so the lost assertion is not taken again
    // behind the user's back.
    EXPECT_FALSE(manager->desiredEnabled());
    EXPECT_EQ(manager->state(), State::failed);
    EXPECT_EQ(manager->failure(), KeepAwakeFailure::power);
    EXPECT_FALSE(idle->held);
}

TEST_F(KeepAwakeManagerTest, DisplayProtectionFollowsTheSession) {
    defaults->set(KeepAwakeManager::preventScreenLockKey, true);
    make();
    manager->start();
    manager->setEnabled(true);
    settle();
    EXPECT_TRUE(display->held);
    EXPECT_EQ(manager->displayProtectionState(), State::on);
    // There is no settle between the change and the checks: the manager lets go of the display
    // assertion inside the session's handler.
    session->change({.screenIsLocked = true});
    EXPECT_TRUE(manager->isDisplayProtectionSuspended());
    EXPECT_FALSE(display->held);
    EXPECT_EQ(manager->displayProtectionState(), State::off);
    // A default availability means an unlocked session again. Protection returns by itself because
    // the setting still asks for it.
    session->change({});
    EXPECT_TRUE(display->held);
    EXPECT_EQ(manager->displayProtectionState(), State::on);
}

TEST_F(KeepAwakeManagerTest, LidModeActivatesThenRenewsOnEveryTick) {
    defaults->set(KeepAwakeManager::withLidClosedKey, true);
    make();
    manager->start();
    manager->setEnabled(true);
    settle();
    EXPECT_EQ(manager->lidState(), State::on);
    // The flag stays set for as long as the lease is held. If the process ends without giving the
    // lease back, the next start finds the flag and releases it.
    EXPECT_TRUE(defaults->boolean(KeepAwakeManager::mayNeedRecoveryKey));
    virtualLoop.advance(5.0);
    settle();
    // Five seconds hold one tick and so one renewal after the activation.
    EXPECT_EQ(service->calls, (std::vector<Op>{Op::activate, Op::renew}));
    manager->setEnabled(false);
    settle();
    EXPECT_EQ(service->calls.back(), Op::deactivate);
    EXPECT_EQ(manager->lidState(), State::off);
    // Cleared because the daemon answered the deactivation without a failure. Tests further down
    // show the flag staying when no such answer comes.
    EXPECT_FALSE(defaults->boolean(KeepAwakeManager::mayNeedRecoveryKey));
}

TEST_F(KeepAwakeManagerTest, ExpiredRenewalRetriesWithDoublingDelay) {
    defaults->set(KeepAwakeManager::withLidClosedKey, true);
    make();
    manager->start();
    manager->setEnabled(true);
    settle();
    // Scripted only after the activation has been answered, so the expired reply goes to the
    // renewal on the next tick.
    service->replies = {scriptedReply(false, KeepAwakeFailure::expired)};
    virtualLoop.advance(5.0);
    settle();
    EXPECT_EQ(manager->lidState(), State::failed);
    EXPECT_EQ(manager->lidFailure(), KeepAwakeFailure::expired);
    // This is already the wait after the coming retry. The first retry is due 5 seconds after the
    // failure, and the stored delay has been doubled for the one that follows.
    EXPECT_DOUBLE_EQ(manager->lidRetryDelay(), 10.0);
    // When the retry is due: the recovery flag is set, so the lease is first released, then
    // activated again. (The monitoring tick falls on the same moment here and renews it.)
    service->calls.clear();
    virtualLoop.advance(5.0);
    settle();
    ASSERT_GE(service->calls.size(), 2u);
    EXPECT_EQ(service->calls[0], Op::deactivate);
    EXPECT_EQ(service->calls[1], Op::activate);
    EXPECT_EQ(manager->lidState(), State::on);
    // Success also drops the planned retry, so no further attempt is waiting.
    EXPECT_FALSE(manager->nextLidRetry());
}

TEST_F(KeepAwakeManagerTest, ReplyOutcomes) {
    struct Case {
        KeepAwakeServiceResult<KeepAwakeReply> answer;
        State lid;
        std::optional<KeepAwakeFailure> failure;
        bool retryScheduled;
    };
    // A refusal the daemon answered ends as failed. A call that ended in one of these errors
    // leaves open what the daemon did, so the state is recovering. A retry is planned where time
    // may help, for busy and unavailable, but not for a storage failure or an incompatible daemon.
    const std::vector<Case> cases{
        {scriptedReply(false, {}, true), State::failed, KeepAwakeFailure::busy, true},
        {scriptedReply(false, KeepAwakeFailure::storage), State::failed, KeepAwakeFailure::storage, false},
        {std::unexpected(KeepAwakeServiceError::of(KeepAwakeFailure::unavailable)), State::recovering,
         KeepAwakeFailure::recovery, true},
        {std::unexpected(KeepAwakeServiceError::of(KeepAwakeFailure::incompatible)), State::recovering,
         KeepAwakeFailure::incompatible, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(manager ? "next" : "first");
        // Each case needs fresh settings: a recovery flag left by the case before would make the
        // next manager begin in recovery.
        defaults = platform::UserDefaults::memory();
        defaults->set(KeepAwakeManager::withLidClosedKey, true);
        service = std::make_shared<ScriptedService>();
        service->replies = {c.answer};
        make();
        manager->start();
        manager->setEnabled(true);
        settle();
        EXPECT_EQ(manager->lidState(), c.lid);
        EXPECT_EQ(manager->lidFailure(), c.failure);
        EXPECT_EQ(manager->nextLidRetry().has_value(), c.retryScheduled);
        // Ends this manager before the next one is built, so that two of them are not attached to
        // the same session and activation.
        manager.reset();
    }
}

TEST_F(KeepAwakeManagerTest, LidModeAwaitingApprovalActivatesOnceApproved) {
    service->status = DaemonRegistrationStatus::notRegistered;
    service->statusAfterRegister = DaemonRegistrationStatus::requiresApproval;
    make();
    manager->start();
    settle();
    // Choosing the mode registers the daemon even while keep-awake is off, but sends it no call.
    manager->setKeepAwakeWithLidClosed(true);
    settle();
    EXPECT_EQ(service->registrations, 1);
    EXPECT_EQ(manager->lidState(), State::approval);
    EXPECT_TRUE(manager->pendingApproval());
    EXPECT_TRUE(service->calls.empty());
    manager->setEnabled(true);  // the user turns keep-awake on while approval is pending
    settle();
    EXPECT_EQ(manager->lidState(), State::approval);
    service->status = DaemonRegistrationStatus::enabled;
    // The scripted status changes without any notice, so the tick has to read it again to find the
    // approval.
    virtualLoop.advance(5.0);
    settle();
    EXPECT_EQ(manager->lidState(), State::on);
    // Nothing had been taken while approval was pending, so the activation is not preceded by a
    // release.
    EXPECT_EQ(service->calls, (std::vector<Op>{Op::activate}));
}

TEST_F(KeepAwakeManagerTest, AnApprovalIsNoticedWhenTheApplicationComesToTheFront) {
    service->status = DaemonRegistrationStatus::requiresApproval;
    service->statusAfterRegister = DaemonRegistrationStatus::requiresApproval;
    make();
    activation.report();  // before start: nobody listens yet
    settle();
    manager->start();
    manager->setKeepAwakeWithLidClosed(true);
    manager->setEnabled(true);
    settle();
    ASSERT_EQ(manager->lidState(), State::approval);

    // The user approves the daemon in the system settings and switches back to the application:
    // protection follows at once, not at the next tick.
    service->status = DaemonRegistrationStatus::enabled;
    activation.report();
    // Polls without moving the clock, so the five-second tick cannot be what noticed the approval.
    virtualLoop.poll();
    EXPECT_EQ(manager->lidState(), State::on);
    EXPECT_EQ(service->calls, (std::vector<Op>{Op::activate}));

    manager->stop();
    activation.report();
    virtualLoop.poll();
    // The list is also unchanged by stop() itself: it sends no deactivation.
    EXPECT_EQ(service->calls, (std::vector<Op>{Op::activate})) << "nothing reconciles after stop";
}

TEST_F(KeepAwakeManagerTest, RecoveryFlagFromACrashIsReleasedAtStart) {
    defaults->set(KeepAwakeManager::mayNeedRecoveryKey, true);
    make();
    // Already in recovery before start(), since the stored flag is read when the manager is built.
    // No call has gone out yet.
    EXPECT_EQ(manager->lidState(), State::recovering);
    EXPECT_EQ(manager->lidFailure(), KeepAwakeFailure::recovery);
    manager->start();
    settle();
    // The release is sent although keep-awake is off, and a clean answer is what clears the flag.
    EXPECT_EQ(service->calls, (std::vector<Op>{Op::deactivate}));
    EXPECT_EQ(manager->lidState(), State::off);
    EXPECT_FALSE(defaults->boolean(KeepAwakeManager::mayNeedRecoveryKey));
}

TEST_F(KeepAwakeManagerTest, ClamshellSleepResumesOtherSleepDoesNot) {
    defaults->set(KeepAwakeManager::withLidClosedKey, true);
    make();
    manager->start();
    for (const bool clamshell : {true, false}) {
        manager->setEnabled(true);
        settle();
        // Set before the sleep, because it decides whether waking turns keep-awake on again.
        manager->setResumeAfterClamshellSleep(clamshell);
        manager->suspendForSystemSleep();
        // Checked without a settle: the idle assertion has to be gone by the time the call
        // returns, as the computer is about to sleep.
        EXPECT_FALSE(idle->held);
        EXPECT_EQ(manager->lidState(), State::recovering);  // the lease may still be held
        // The connection is dropped instead of waiting for a deactivation, which is why the lease
        // still counts as unconfirmed. The counter runs on over both rounds.
        EXPECT_GE(service->invalidations, 1);
        manager->resumeAfterWake();
        settle();
        EXPECT_EQ(manager->isEnabled(), clamshell);
    }
}

TEST_F(KeepAwakeManagerTest, ShutdownReleasesTheLeaseAndStopsTicking) {
    defaults->set(KeepAwakeManager::withLidClosedKey, true);
    make();
    manager->start();
    manager->setEnabled(true);
    settle();
    bool finished = false;
    // Shutdown waits for the daemon's answer to the deactivation, so it needs a coroutine and a
    // running loop.
    base::spawn(virtualLoop.loop, [&]() -> base::Awaitable<void> {
        co_await manager->shutdown();
        finished = true;
    });
    settle();
    EXPECT_TRUE(finished);
    EXPECT_EQ(service->calls.back(), Op::deactivate);
    EXPECT_FALSE(manager->isMonitoring());
    manager->setEnabled(true);  // ignored once terminating
    settle();
    EXPECT_FALSE(idle->held);
}

TEST_F(KeepAwakeManagerTest, ResetRemovesSettingsAndUnregisters) {
    defaults->set(KeepAwakeManager::preventScreenSaverKey, true);
    defaults->set(KeepAwakeManager::automaticallyEnableKey, true);
    make();
    manager->start();
    settle();
    // Empty until the coroutine finishes, so a reset that hangs is not mistaken for one that
    // returned false.
    std::optional<bool> answer;
    base::spawn(virtualLoop.loop,
                [&]() -> base::Awaitable<void> { answer = co_await manager->resetUserSettings(); });
    // A sleep command arriving while the reset runs is refused.
    bool sleepAnswer = true;
    base::spawn(virtualLoop.loop,
                [&]() -> base::Awaitable<void> { sleepAnswer = co_await manager->prepareForSleepCommand(); });
    settle();
    EXPECT_FALSE(sleepAnswer);
    EXPECT_EQ(answer, true);
    // The stored value has to be gone altogether. A key written back as false would still be an
    // object here.
    EXPECT_FALSE(defaults->object(KeepAwakeManager::preventScreenSaverKey));
    EXPECT_FALSE(defaults->object(KeepAwakeManager::automaticallyEnableKey));
    EXPECT_EQ(service->unregistrations, 1);
    EXPECT_FALSE(manager->isBusy());
}

TEST_F(KeepAwakeManagerTest, RemoteConfigurationRefusesWrongVersionAndBusy) {
    make();
    manager->start();
    settle();
    std::vector<bool> answers;
    auto ask = [&](std::int64_t version, KeepAwakeSetting setting, bool value) {
        // The arguments are copied into the coroutine, which may still be running when ask() has
        // returned. The list of answers is shared by reference.
        base::spawn(virtualLoop.loop, [&, version, setting, value]() -> base::Awaitable<void> {
            answers.push_back(
                co_await manager->applyRemoteConfiguration(version, setting, value, [] { return true; }));
        });
    };
    // Version 1 is the accepted one. The request with version 2 is answered with false and leaves
    // the assertion untaken.
    ask(2, KeepAwakeSetting::enabled, true);
    settle();
    EXPECT_FALSE(idle->held);
    ask(1, KeepAwakeSetting::enabled, true);
    settle();
    ask(1, KeepAwakeSetting::automaticallyEnable, true);
    settle();
    EXPECT_EQ(answers, (std::vector<bool>{false, true, true}));
    EXPECT_TRUE(idle->held);
    EXPECT_TRUE(defaults->boolean(KeepAwakeManager::automaticallyEnableKey));
}

TEST(KeepAwakeConfigurationRequestTest, DecodesOnlyValidRequests) {
    const std::string valid = R"({"version":1,"setting":"lidClosed","enabled":true})";
    ASSERT_TRUE(decodeKeepAwakeConfigurationRequest(valid));
    EXPECT_EQ(decodeKeepAwakeConfigurationRequest(valid)->setting, KeepAwakeSetting::lidClosed);
    // Trailing spaces are valid after a JSON value, so the padded text differs from the good
    // request in length alone. That puts the limit at 1024 bytes: 1024 decode and 1025 do not.
    auto padded = [&](std::size_t size) { return valid + std::string(size - valid.size(), ' '); };
    EXPECT_TRUE(decodeKeepAwakeConfigurationRequest(padded(1024)));
    EXPECT_FALSE(decodeKeepAwakeConfigurationRequest(padded(1025)));
    // In turn: another version, an unknown setting, a missing "enabled" field and text that is not
    // JSON.
    for (const char* text : {R"({"version":2,"setting":"enabled","enabled":true})",
                             R"({"version":1,"setting":"sleep","enabled":true})",
                             R"({"version":1,"setting":"enabled"})", "not json"}) {
        EXPECT_FALSE(decodeKeepAwakeConfigurationRequest(text)) << text;
    }
}

TEST_F(KeepAwakeManagerTest, CommandsAnswerWithTheSnapshot) {
    service->status = DaemonRegistrationStatus::notRegistered;
    service->statusAfterRegister = DaemonRegistrationStatus::requiresApproval;
    make();
    manager->start();
    settle();
    bool remote = false;
    // The permission is asked through a callback, so switching the variable later affects the same
    // handler.
    KeepAwakeCommandHandler handler(*manager, [&] { return remote; });
    std::vector<CommandResult> results;
    auto send = [&](std::string action, std::optional<std::string> value) {
        CommandMessage message{.action = std::move(action), .messageId = "m"};
        if (value) message.value = *value;
        handler.handle(
            message, [] { return true; }, [&](CommandResult r) { results.push_back(std::move(r)); },
            virtualLoop.clock);
        settle();
        // The result is there after one settle in each of these cases, so the last entry belongs
        // to the command just sent.
        return results.back();
    };
    auto status = send("keep_awake_status", std::nullopt);
    // Reading the status needs no remote permission, only changing a setting does.
    EXPECT_TRUE(status.ok);
    EXPECT_FALSE(status.data->keepAwake->remoteControlEnabled);
    const std::string enable = R"({"version":1,"setting":"enabled","enabled":true})";
    auto refused = send("keep_awake_configure", enable);
    EXPECT_EQ(refused.error, "KEEP_AWAKE_REMOTE_DISABLED");
    // A refusal carries the snapshot as well, so the sender still learns the current state.
    EXPECT_TRUE(refused.data->keepAwake);
    remote = true;
    // With permission granted, a body without its fields and an unknown action give the same
    // error.
    EXPECT_EQ(send("keep_awake_configure", std::string("{}")).error, "KEEP_AWAKE_INVALID_REQUEST");
    EXPECT_EQ(send("keep_awake_other", std::nullopt).error, "KEEP_AWAKE_INVALID_REQUEST");
    auto on = send("keep_awake_configure", enable);
    EXPECT_TRUE(on.ok);
    EXPECT_TRUE(on.data->keepAwake->enabled);
    EXPECT_EQ(on.data->keepAwake->state, State::on);
    EXPECT_FALSE(on.data->keepAwake->busy);
    EXPECT_EQ(on.messageId, "m");
    auto lid =
        send("keep_awake_configure", std::string(R"({"version":1,"setting":"lidClosed","enabled":true})"));
    // The mode was stored and the daemon registered, but the registration ends in
    // requiresApproval. The command therefore fails with an error of its own, and the snapshot
    // shows the same in its lid state.
    EXPECT_EQ(lid.error, "KEEP_AWAKE_APPROVAL_REQUIRED");
    EXPECT_EQ(lid.data->keepAwake->lidState, State::approval);
}

TEST_F(KeepAwakeManagerTest, AConfigureWhoseHandlerGoesAwayStillAnswersOnce) {
    defaults->set(KeepAwakeManager::withLidClosedKey, true);
    make();
    manager->start();
    settle();
    CommandMessage message{.action = "keep_awake_configure", .messageId = "m"};
    message.value = std::string(R"({"version":1,"setting":"enabled","enabled":true})");
    // Gone before its change started, and gone while the change waits for the daemon.
    for (const bool changeStarted : {false, true}) {
        SCOPED_TRACE(changeStarted);
        // Holds back the daemon's answer, so the change is still open when the handler is
        // destroyed.
        service->gate = std::make_shared<base::OneShotSignal>();
        auto handler = std::make_unique<KeepAwakeCommandHandler>(*manager, [] { return true; });
        std::vector<CommandResult> results;
        handler->handle(
            message, [] { return true; }, [&](CommandResult r) { results.push_back(std::move(r)); },
            virtualLoop.clock);
        if (changeStarted) {
            // Only in the second round does the loop run before the handler goes. In the first,
            // the handler is destroyed straight after handle() returns.
            settle();
            ASSERT_EQ(service->calls.back(), Op::activate);
        }
        handler.reset();
        service->gate->finish();
        settle();
        // Exactly one answer has to arrive. None would leave the sender waiting, and two would
        // answer the same message twice.
        ASSERT_EQ(results.size(), 1u);
        EXPECT_FALSE(results[0].ok);
        EXPECT_EQ(results[0].error, "KEEP_AWAKE_FAILED");
        EXPECT_EQ(results[0].messageId, "m");
        EXPECT_TRUE(results[0].data && results[0].data->keepAwake);
        // Switches off again so that the next round starts from the same state and has an
        // activation to wait for.
        manager->setEnabled(false);
        settle();
    }
}

// A manager whose idle-sleep assertion answers only when the test says, switched on and waiting
// for that answer.
std::shared_ptr<DeferredAssertion> KeepAwakeManagerTest::enabledWithDeferredAssertion() {
    // Built here and not through make(), which would pass the assertion that answers at once.
    auto deferred = std::make_shared<DeferredAssertion>();
    manager = std::make_unique<KeepAwakeManager>(
        defaults, virtualLoop.clock,
        KeepAwakeManager::Collaborators{service, deferred, display, session, &activation});
    manager->start();
    settle();
    manager->setEnabled(true);
    // This settle leaves the request open, since the assertion answers only through answer().
    settle();
    return deferred;
}

TEST_F(KeepAwakeManagerTest, AnAssertionTakenInTheBackgroundDecidesTheStateWhenItAnswers) {
    for (const bool acquired : {true, false}) {
        SCOPED_TRACE(acquired);
        const auto deferred = enabledWithDeferredAssertion();
        ASSERT_TRUE(deferred->pending);
        EXPECT_TRUE(manager->isBusy());
        // Until the answer comes the manager may not claim to be on. Which waiting state it shows
        // is left open here.
        EXPECT_NE(manager->state(), State::on);
        deferred->answer(acquired);
        settle();
        EXPECT_FALSE(manager->isBusy());
        EXPECT_EQ(manager->state(), acquired ? State::on : State::failed);
        // The same answer sets both values: a granted assertion leaves no failure, a refused one
        // gives the power failure.
        EXPECT_EQ(manager->failure(), acquired ? std::nullopt : std::optional(KeepAwakeFailure::power));
        manager.reset();
    }
}

TEST_F(KeepAwakeManagerTest, AnAnswerAfterTheManagerWentIsDropped) {
    const auto deferred = enabledWithDeferredAssertion();
    ASSERT_TRUE(deferred->pending);
    manager.reset();
    // The completion outlives the manager it was made for. There is nothing left to compare, so
    // the test is that the call and the loop's next turn run without touching the destroyed
    // manager.
    deferred->answer(true);
    settle();
}

// The failure is the same for each caller and the problem makes the difference. With notListening
// the call did not reach the daemon, so the state is failed and no flag stays. With noAnswer or
// lost it may have been read, so recovery stays pending.
KeepAwakeServiceResult<KeepAwakeReply> unreached(KeepAwakeDaemonProblem problem) {
    return std::unexpected(KeepAwakeServiceError{KeepAwakeFailure::unavailable, {}, problem});
}

// A daemon that cannot be reached (its socket failed, as after a failed start) is asked again as
// the log says, each wait longer than the last, and is used as soon as it answers. It never got a
// call, so nothing is owed to it: the recovery flag does not stay behind.
TEST_F(KeepAwakeManagerTest, AnUnreachableDaemonIsTriedAgainWithAGrowingWait) {
    defaults->set(KeepAwakeManager::withLidClosedKey, true);
    make();
    manager->start();
    for (int attempt = 0; attempt < 4; ++attempt)
        service->replies.push_back(unreached(KeepAwakeDaemonProblem::notListening));
    manager->setEnabled(true);
    settle();
    EXPECT_EQ(manager->state(), State::on) << "the idle inhibitor does not wait for the daemon";
    EXPECT_EQ(manager->lidState(), State::failed);
    EXPECT_EQ(manager->lidFailure(), KeepAwakeFailure::unavailable);
    EXPECT_EQ(manager->lidProblem(), KeepAwakeDaemonProblem::notListening);
    EXPECT_FALSE(defaults->boolean(KeepAwakeManager::mayNeedRecoveryKey));
    // When each attempt comes, counted from the first.
    std::vector<double> attempts;
    // Taken after the first attempt has failed, so that attempt is not in the list.
    const double start = virtualLoop.clock.uptime();
    std::size_t seen = service->calls.size();
    for (int second = 0; second < 120; ++second) {
        virtualLoop.advance(1.0);
        // Notes each second in which a call was made. With waits of 5, 10, 20 and 40 seconds the
        // retries fall at about 5, 15, 35 and 75. Later entries are renewals.
        if (service->calls.size() != seen) attempts.push_back(virtualLoop.clock.uptime() - start);
        seen = service->calls.size();
    }
    // The four retries: three refused, the last one answered (renewals follow every tick).
    ASSERT_GE(attempts.size(), 4u);
    // Only the first four entries are compared, since renewals come at a steady pace. At index 1
    // the gap of about 20 has to exceed 10, at index 2 about 40 has to exceed 20.
    for (std::size_t index = 1; index < 3; ++index)
        EXPECT_GT(attempts[index + 1] - attempts[index], attempts[index] - attempts[index - 1])
            << "attempt " << index + 1;
    EXPECT_GE(attempts[0], 5.0);
    EXPECT_EQ(manager->lidState(), State::on) << "the daemon answered the fifth attempt";
    // The reason for the last failure is dropped together with the failure, so no old reason is
    // left beside the state on.
    EXPECT_EQ(manager->lidProblem(), KeepAwakeDaemonProblem::none);
    EXPECT_FALSE(manager->nextLidRetry());
}

// The retries come when the log line says they will: the wait counts from the failed answer, which
// a real daemon gives some time after the call, so the retry falls between monitoring ticks.
TEST_F(KeepAwakeManagerTest, ALidRetryComesAtTheAnnouncedTime) {
    defaults->set(KeepAwakeManager::withLidClosedKey, true);
    service->clock = &virtualLoop.clock;
    // Lets a wait counted from the call be told from one counted from the answer, as the two
    // differ by 0.3 seconds.
    service->latency = 0.3;
    make();
    manager->start();
    settle();
    for (int attempt = 0; attempt < 6; ++attempt)
        service->replies.push_back(unreached(KeepAwakeDaemonProblem::notListening));
    manager->setEnabled(true);
    // The six waits add up to 195 seconds and the six answers to 1.8, so the seventh call comes
    // after about 197. The 5000 steps cover 250, which ends the loop even if the retries stop.
    for (int step = 0; step < 5000 && service->calls.size() < 7; ++step) virtualLoop.advance(0.05);
    // Only activations are sent: no lease was granted that could be renewed, and none is owed that
    // would have to be released first.
    ASSERT_EQ(service->calls, std::vector<Op>(7, Op::activate));
    // The wait doubles from 5 to 40 and then stays at 60, where another doubling would give 80.
    const double announced[] = {5, 10, 20, 40, 60, 60};
    for (std::size_t retry = 0; retry < 6; ++retry) {
        // Each gap is the answer time plus the wait, so the first is about 5.3 seconds. The
        // tolerance is one step of 0.05 with a little room for rounding.
        EXPECT_NEAR(service->callTimes[retry + 1] - service->callTimes[retry], 0.3 + announced[retry], 0.051)
            << "retry " << retry + 1;
    }
    // The seventh call has only just been made, and its answer takes 0.3 seconds.
    virtualLoop.advance(0.5);
    EXPECT_EQ(manager->lidState(), State::on);
}

// A phone that switches keep-awake on with the lid-closed mode chosen is told the change failed
// when the lid-closed lease could not be had, as when keep-awake itself could not be held; the
// snapshot in the answer tells the two apart.
TEST_F(KeepAwakeManagerTest, AConfigureAnswerSaysWhichProtectionFailed) {
    // The two rows end in the same error text, so the expected snapshot is what differs. When the
    // idle assertion is refused the lid side stays off without a failure of its own.
    struct Case {
        const char* name;
        bool idleRefused;
        State state;
        std::optional<std::string> failure;
        State lidState;
        std::optional<std::string> lidFailure;
    } cases[] = {
        {"only the lid-closed lease failed", false, State::on, std::nullopt, State::failed, "unavailable"},
        {"keep-awake itself failed", true, State::failed, "power", State::off, std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        defaults = platform::UserDefaults::memory();
        defaults->set(KeepAwakeManager::withLidClosedKey, true);
        // A new service for each row, so that a reply one row did not use cannot reach the next.
        service = std::make_shared<ScriptedService>();
        service->replies = {unreached(KeepAwakeDaemonProblem::notListening)};
        idle = std::make_shared<ScriptedAssertion>();
        idle->failAcquire = row.idleRefused;
        make();
        manager->start();
        settle();
        KeepAwakeCommandHandler handler(*manager, [] { return true; });
        std::vector<CommandResult> results;
        CommandMessage message{.action = "keep_awake_configure", .messageId = "m"};
        message.value = std::string(R"({"version":1,"setting":"enabled","enabled":true})");
        handler.handle(
            message, [] { return true; }, [&](CommandResult r) { results.push_back(std::move(r)); },
            virtualLoop.clock);
        settle();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].error, "KEEP_AWAKE_FAILED");
        const auto& snapshot = *results[0].data->keepAwake;
        // In the first row the command fails although keep-awake is on: the error covers the whole
        // request and not the idle assertion alone.
        EXPECT_EQ(snapshot.enabled, !row.idleRefused);
        EXPECT_EQ(snapshot.state, row.state);
        EXPECT_EQ(snapshot.failure, row.failure);
        EXPECT_EQ(snapshot.lidState, row.lidState);
        EXPECT_EQ(snapshot.lidFailure, row.lidFailure);
        EXPECT_FALSE(snapshot.busy);
        manager.reset();
    }
}

// A recovery flag left by an earlier run, with a daemon that takes calls but cannot confirm:
// switching keep-awake from the phone still works, with and without the lid-closed mode, the
// flag is asked about again with a growing wait, and it clears once the daemon confirms.
TEST_F(KeepAwakeManagerTest, AnUnconfirmedRecoveryNeverFailsPlainKeepAwake) {
    defaults->set(KeepAwakeManager::mayNeedRecoveryKey, true);
    make();
    // More replies than the test uses up, so the clean default is not reached until the list is
    // cleared further down.
    for (int attempt = 0; attempt < 40; ++attempt)
        service->replies.push_back(unreached(KeepAwakeDaemonProblem::noAnswer));
    manager->start();
    settle();
    EXPECT_EQ(manager->lidState(), State::recovering);
    std::vector<bool> answers;
    // Settles before it returns, so the checks after each request see its outcome.
    auto ask = [&](KeepAwakeSetting setting, bool value) {
        base::spawn(virtualLoop.loop, [&, setting, value]() -> base::Awaitable<void> {
            answers.push_back(
                co_await manager->applyRemoteConfiguration(1, setting, value, [] { return true; }));
        });
        settle();
    };
    ask(KeepAwakeSetting::enabled, true);
    EXPECT_TRUE(idle->held);
    ask(KeepAwakeSetting::enabled, false);
    EXPECT_FALSE(idle->held);
    // Both changes count as successful although each ran with the release still unconfirmed.
    EXPECT_EQ(answers, (std::vector<bool>{true, true}));
    EXPECT_TRUE(defaults->boolean(KeepAwakeManager::mayNeedRecoveryKey));

    // The tick asks again only when the retry is due, each wait longer.
    service->calls.clear();
    // A minute holds twelve ticks. With waits that grow from one attempt to the next only a few of
    // them may ask the daemon.
    virtualLoop.advance(60.0);
    const auto asked = service->calls.size();
    EXPECT_GE(asked, 2u);
    EXPECT_LE(asked, 4u) << "not on every 5-second tick";
    // Try Again asks now.
    service->replies.clear();
    service->calls.clear();
    // Asks at once, without regard to the time planned for the next retry.
    manager->refresh();
    settle();
    EXPECT_EQ(service->calls, (std::vector<Op>{Op::deactivate}));
    EXPECT_EQ(manager->lidState(), State::off);
    EXPECT_FALSE(defaults->boolean(KeepAwakeManager::mayNeedRecoveryKey));
    // Monitoring had gone on for the flag alone, with keep-awake off. Once the flag is cleared
    // nothing is left to watch.
    EXPECT_FALSE(manager->isMonitoring());
}

// A daemon that read the activation and closed the connection without answering (it died after
// it disabled sleep) may still owe the restore of the setting: the recovery flag stays, and the
// lid-closed mode says recovery is pending, not that the daemon refused the call.
TEST_F(KeepAwakeManagerTest, AnActivationTheDaemonReadButNeverAnsweredKeepsTheRecoveryFlag) {
    testsupport::TemporaryDirectory folder;
    ::chmod(folder.path().c_str(), 0755);
    const auto socketPath = folder.path() / "sentrel.socket";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and one byte is left out of the copy, so the path ends in a zero even
    // if it had to be cut.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The socket listens before the client exists. A connection made before the thread reaches
    // accept4 waits in the queue and is not refused.
    ASSERT_EQ(::listen(listener, 4), 0);
    std::string heard;
    // Accepting and reading block, so they need a thread of their own while the test's thread
    // keeps the loop going.
    std::thread peer([&] {
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        char byte = 0;
        while (connection >= 0 && ::read(connection, &byte, 1) == 1 && byte != '\n') heard += byte;
        // Closes after the full line was read and without writing anything, which is the case
        // under test: the call arrived and its answer is lost.
        if (connection >= 0) ::close(connection);
    });

    defaults->set(KeepAwakeManager::withLidClosedKey, true);
    // Without a build of its own the client sends the activation as the first call.
    auto client = std::make_shared<NativeKeepAwakeService>(
        virtualLoop.clock, std::make_shared<fakes::EnabledDaemonRegistration>(),
        std::make_shared<platform::UnixDaemonConnector>(virtualLoop.loop, socketPath, ::geteuid()),
        std::nullopt, [] { return true; }, [] { return false; });
    manager = std::make_unique<KeepAwakeManager>(
        defaults, virtualLoop.clock,
        KeepAwakeManager::Collaborators{client, idle, display, session, &activation});
    manager->start();
    settle();
    manager->setEnabled(true);
    // A real socket and a real thread do not follow the virtual clock, so the test polls the loop
    // until the state has moved past off and enabling.
    EXPECT_TRUE(testsupport::pollUntil([&] {
        virtualLoop.poll();
        return manager->lidState() != State::enabling && manager->lidState() != State::off;
    }));
    // The text is written by the thread and may be read only after this join.
    peer.join();
    ::close(listener);
    // The one line read is the activation, so the daemon had all it needs to act on it.
    EXPECT_EQ(heard, "activateWithReply:");
    // The idle assertion is separate from the lease, so keep-awake itself stays on.
    EXPECT_EQ(manager->state(), State::on);
    EXPECT_EQ(manager->lidState(), State::recovering);
    EXPECT_EQ(manager->lidFailure(), KeepAwakeFailure::recovery);
    EXPECT_TRUE(defaults->boolean(KeepAwakeManager::mayNeedRecoveryKey));
    // Tells this case from notListening, where the daemon was not reached and the flag is cleared.
    EXPECT_EQ(manager->lidProblem(), KeepAwakeDaemonProblem::lost);
    manager.reset();
}

// The reset unregisters the daemon only after the daemon confirmed it holds nothing of ours.
TEST_F(KeepAwakeManagerTest, ResetKeepsTheDaemonWhileItMayStillHoldSomething) {
    defaults->set(KeepAwakeManager::mayNeedRecoveryKey, true);
    make();
    // Enough lost answers for the release at start and for those the reset asks for, so no
    // confirmation comes while the test runs.
    for (int attempt = 0; attempt < 4; ++attempt)
        service->replies.push_back(unreached(KeepAwakeDaemonProblem::lost));
    manager->start();
    settle();
    std::optional<bool> answer;
    base::spawn(virtualLoop.loop,
                [&]() -> base::Awaitable<void> { answer = co_await manager->resetUserSettings(); });
    settle();
    // The reset has to finish and report false. An optional still empty would fail here as well.
    EXPECT_EQ(answer, false);
    // The daemon stays registered, since it is the one that can still undo what it may hold.
    EXPECT_EQ(service->unregistrations, 0);
}

// What the system said when it refused the idle inhibitor is kept for the page and the tray, and
// forgotten once it is granted.
TEST_F(KeepAwakeManagerTest, TheIdleRefusalKeepsTheSystemsReason) {
    class RefusingAssertion final : public KeepAwakeIdleSleepControlling {
    public:
        // Stores and returns in one step: a refusal leaves the assertion not held and reports
        // false.
        bool acquire() override { return held = !refuse; }
        // The assignment yields false, and its negation reports that the release succeeded.
        bool release() override { return !(held = false); }
        bool isHeld() override { return held; }
        // The text depends on the current setting, so it is empty as soon as the assertion would
        // be granted.
        std::string failureReason() const override {
            return refuse ? "org.freedesktop.DBus.Error.AccessDenied: Permission denied" : "";
        }
        bool refuse = true;
        bool held = false;
    };
    auto refusing = std::make_shared<RefusingAssertion>();
    manager = std::make_unique<KeepAwakeManager>(
        defaults, virtualLoop.clock,
        KeepAwakeManager::Collaborators{service, refusing, display, session, &activation});
    manager->start();
    manager->setEnabled(true);
    settle();
    EXPECT_EQ(manager->state(), State::failed);
    EXPECT_EQ(manager->failureReason(), "org.freedesktop.DBus.Error.AccessDenied: Permission denied");
    refusing->refuse = false;
    // No new setEnabled() is needed: the request is still remembered after the refusal, and a
    // refresh tries it again.
    manager->refresh();
    settle();
    EXPECT_EQ(manager->state(), State::on);
    EXPECT_EQ(manager->failureReason(), "");
}

}  // namespace
}  // namespace orvanta
