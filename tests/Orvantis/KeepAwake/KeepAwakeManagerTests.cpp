#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "Base/OneShotSignal.hpp"
#include "Orvantis/KeepAwake/KeepAwakeCommandHandler.hpp"
#include "Orvantis/KeepAwake/KeepAwakeManager.hpp"
#include "Support/VirtualLoop.hpp"

namespace orvanta {
namespace {

using platform::DaemonRegistrationStatus;
using sentrel::KeepAwakeFailure;
using sentrel::KeepAwakeReply;
using Op = KeepAwakeDaemonOperation;
using State = KeepAwakeControlState;

class ScriptedAssertion final : public KeepAwakeIdleSleepControlling {
public:
    bool acquire() override {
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
    bool acquire() override { return held; }
    bool release() override {
        held = false;
        return true;
    }
    bool isHeld() override { return held; }
    bool acquiresInBackground() const override { return true; }
    void acquireInBackground(std::function<void(bool)> completion) override {
        pending = std::move(completion);
    }
    void answer(bool acquired) {
        held = acquired;
        auto completion = std::move(pending);
        pending = nullptr;
        completion(acquired);
    }
    bool held = false;
    std::function<void(bool)> pending;
};

class ScriptedDisplaySession final : public KeepAwakeDisplaySessionObserving {
public:
    void observe(std::function<void()> h) override { handler = std::move(h); }
    void stop() override { handler = nullptr; }
    KeepAwakeDisplayAvailability notified() const override { return availability; }
    KeepAwakeDisplayAvailability readAvailability() override { return availability; }
    void change(KeepAwakeDisplayAvailability value) {
        availability = value;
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
        status = statusAfterRegister;
        co_return KeepAwakeServiceResult<>{};
    }
    base::Awaitable<KeepAwakeServiceResult<>> unregisterDaemon() override {
        ++unregistrations;
        status = DaemonRegistrationStatus::notRegistered;
        co_return KeepAwakeServiceResult<>{};
    }
    base::Awaitable<KeepAwakeServiceResult<KeepAwakeReply>> perform(Op operation) override {
        calls.push_back(operation);
        if (gate) co_await base::OneShotSignal::wait(gate);
        if (!replies.empty()) {
            auto next = replies.front();
            replies.pop_front();
            co_return next;
        }
        KeepAwakeReply scriptedReply;
        scriptedReply.active = operation == Op::activate || operation == Op::renew;
        co_return scriptedReply;
    }
    void invalidateConnection() override { ++invalidations; }

    DaemonRegistrationStatus status = DaemonRegistrationStatus::enabled;
    DaemonRegistrationStatus statusAfterRegister = DaemonRegistrationStatus::enabled;
    std::deque<KeepAwakeServiceResult<KeepAwakeReply>> replies;
    // While set, every call waits for it before answering.
    std::shared_ptr<base::OneShotSignal> gate;
    std::vector<Op> calls;
    int registrations = 0;
    int unregistrations = 0;
    int invalidations = 0;
};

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
    void make() {
        manager = std::make_unique<KeepAwakeManager>(
            defaults, virtualLoop.clock,
            KeepAwakeManager::Collaborators{service, idle, display, session, &activation});
    }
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
    std::unique_ptr<KeepAwakeManager> manager;
};

TEST_F(KeepAwakeManagerTest, OnAndOffHoldAndReleaseTheIdleAssertionOnly) {
    make();
    manager->start();
    settle();
    EXPECT_FALSE(manager->isMonitoring());
    manager->setEnabled(true);
    EXPECT_TRUE(manager->isBusy());
    settle();
    EXPECT_TRUE(idle->held);
    EXPECT_EQ(manager->state(), State::on);
    EXPECT_FALSE(manager->isBusy());
    EXPECT_EQ(manager->displayProtectionState(), State::off);
    EXPECT_FALSE(manager->isDisplayProtectionSuspended());
    EXPECT_TRUE(manager->isMonitoring());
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
    EXPECT_EQ(seen.front(), std::pair(State::on, State::on));

    subscription.reset();
    seen.clear();
    manager->setEnabled(false);
    settle();
    EXPECT_TRUE(seen.empty());
}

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

    idle->failAcquire = false;
    manager->setEnabled(true);
    settle();
    ASSERT_EQ(manager->state(), State::on);
    idle->held = false;  // taken away behind our back
    virtualLoop.advance(5.0);
    settle();
    EXPECT_FALSE(manager->isEnabled());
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
    session->change({.screenIsLocked = true});
    EXPECT_TRUE(manager->isDisplayProtectionSuspended());
    EXPECT_FALSE(display->held);
    EXPECT_EQ(manager->displayProtectionState(), State::off);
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
    EXPECT_TRUE(defaults->boolean(KeepAwakeManager::mayNeedRecoveryKey));
    virtualLoop.advance(5.0);
    settle();
    EXPECT_EQ(service->calls, (std::vector<Op>{Op::activate, Op::renew}));
    manager->setEnabled(false);
    settle();
    EXPECT_EQ(service->calls.back(), Op::deactivate);
    EXPECT_EQ(manager->lidState(), State::off);
    EXPECT_FALSE(defaults->boolean(KeepAwakeManager::mayNeedRecoveryKey));
}

TEST_F(KeepAwakeManagerTest, ExpiredRenewalRetriesWithDoublingDelay) {
    defaults->set(KeepAwakeManager::withLidClosedKey, true);
    make();
    manager->start();
    manager->setEnabled(true);
    settle();
    service->replies = {scriptedReply(false, KeepAwakeFailure::expired)};
    virtualLoop.advance(5.0);
    settle();
    EXPECT_EQ(manager->lidState(), State::failed);
    EXPECT_EQ(manager->lidFailure(), KeepAwakeFailure::expired);
    EXPECT_DOUBLE_EQ(manager->lidRetryDelay(), 10.0);
    // Next tick: the recovery flag is set, so the lease is first released; the retry comes due
    // on the tick after it and activates again.
    service->calls.clear();
    virtualLoop.advance(5.0);
    settle();
    EXPECT_EQ(service->calls.front(), Op::deactivate);
    EXPECT_EQ(service->calls.back(), Op::activate);
    EXPECT_EQ(manager->lidState(), State::on);
    EXPECT_FALSE(manager->nextLidRetry());
}

TEST_F(KeepAwakeManagerTest, ReplyOutcomes) {
    struct Case {
        KeepAwakeServiceResult<KeepAwakeReply> answer;
        State lid;
        std::optional<KeepAwakeFailure> failure;
        bool retryScheduled;
    };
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
        manager.reset();
    }
}

TEST_F(KeepAwakeManagerTest, LidModeAwaitingApprovalActivatesOnceApproved) {
    service->status = DaemonRegistrationStatus::notRegistered;
    service->statusAfterRegister = DaemonRegistrationStatus::requiresApproval;
    make();
    manager->start();
    settle();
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
    virtualLoop.advance(5.0);
    settle();
    EXPECT_EQ(manager->lidState(), State::on);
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
    virtualLoop.poll();
    EXPECT_EQ(manager->lidState(), State::on);
    EXPECT_EQ(service->calls, (std::vector<Op>{Op::activate}));

    manager->stop();
    activation.report();
    virtualLoop.poll();
    EXPECT_EQ(service->calls, (std::vector<Op>{Op::activate})) << "nothing reconciles after stop";
}

TEST_F(KeepAwakeManagerTest, RecoveryFlagFromACrashIsReleasedAtStart) {
    defaults->set(KeepAwakeManager::mayNeedRecoveryKey, true);
    make();
    EXPECT_EQ(manager->lidState(), State::recovering);
    EXPECT_EQ(manager->lidFailure(), KeepAwakeFailure::recovery);
    manager->start();
    settle();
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
        manager->setResumeAfterClamshellSleep(clamshell);
        manager->suspendForSystemSleep();
        EXPECT_FALSE(idle->held);
        EXPECT_EQ(manager->lidState(), State::recovering);  // the lease may still be held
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
        base::spawn(virtualLoop.loop, [&, version, setting, value]() -> base::Awaitable<void> {
            answers.push_back(
                co_await manager->applyRemoteConfiguration(version, setting, value, [] { return true; }));
        });
    };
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
    auto padded = [&](std::size_t size) { return valid + std::string(size - valid.size(), ' '); };
    EXPECT_TRUE(decodeKeepAwakeConfigurationRequest(padded(1024)));
    EXPECT_FALSE(decodeKeepAwakeConfigurationRequest(padded(1025)));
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
    KeepAwakeCommandHandler handler(*manager, [&] { return remote; });
    std::vector<CommandResult> results;
    auto send = [&](std::string action, std::optional<std::string> value) {
        CommandMessage message{.action = std::move(action), .messageId = "m"};
        if (value) message.value = *value;
        handler.handle(
            message, [] { return true; }, [&](CommandResult r) { results.push_back(std::move(r)); },
            virtualLoop.clock);
        settle();
        return results.back();
    };
    auto status = send("keep_awake_status", std::nullopt);
    EXPECT_TRUE(status.ok);
    EXPECT_FALSE(status.data->keepAwake->remoteControlEnabled);
    const std::string enable = R"({"version":1,"setting":"enabled","enabled":true})";
    auto refused = send("keep_awake_configure", enable);
    EXPECT_EQ(refused.error, "KEEP_AWAKE_REMOTE_DISABLED");
    EXPECT_TRUE(refused.data->keepAwake);
    remote = true;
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
        service->gate = std::make_shared<base::OneShotSignal>();
        auto handler = std::make_unique<KeepAwakeCommandHandler>(*manager, [] { return true; });
        std::vector<CommandResult> results;
        handler->handle(
            message, [] { return true; }, [&](CommandResult r) { results.push_back(std::move(r)); },
            virtualLoop.clock);
        if (changeStarted) {
            settle();
            ASSERT_EQ(service->calls.back(), Op::activate);
        }
        handler.reset();
        service->gate->finish();
        settle();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_FALSE(results[0].ok);
        EXPECT_EQ(results[0].error, "KEEP_AWAKE_FAILED");
        EXPECT_EQ(results[0].messageId, "m");
        EXPECT_TRUE(results[0].data && results[0].data->keepAwake);
        manager->setEnabled(false);
        settle();
    }
}

// A manager whose idle-sleep assertion answers only when the test says, switched on and waiting
// for that answer.
std::shared_ptr<DeferredAssertion> KeepAwakeManagerTest::enabledWithDeferredAssertion() {
    auto deferred = std::make_shared<DeferredAssertion>();
    manager = std::make_unique<KeepAwakeManager>(
        defaults, virtualLoop.clock,
        KeepAwakeManager::Collaborators{service, deferred, display, session, &activation});
    manager->start();
    settle();
    manager->setEnabled(true);
    settle();
    return deferred;
}

TEST_F(KeepAwakeManagerTest, AnAssertionTakenInTheBackgroundDecidesTheStateWhenItAnswers) {
    for (const bool acquired : {true, false}) {
        SCOPED_TRACE(acquired);
        const auto deferred = enabledWithDeferredAssertion();
        ASSERT_TRUE(deferred->pending);
        EXPECT_TRUE(manager->isBusy());
        EXPECT_NE(manager->state(), State::on);
        deferred->answer(acquired);
        settle();
        EXPECT_FALSE(manager->isBusy());
        EXPECT_EQ(manager->state(), acquired ? State::on : State::failed);
        EXPECT_EQ(manager->failure(), acquired ? std::nullopt : std::optional(KeepAwakeFailure::power));
        manager.reset();
    }
}

TEST_F(KeepAwakeManagerTest, AnAnswerAfterTheManagerWentIsDropped) {
    const auto deferred = enabledWithDeferredAssertion();
    ASSERT_TRUE(deferred->pending);
    manager.reset();
    deferred->answer(true);
    settle();
}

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
    const double start = virtualLoop.clock.uptime();
    std::size_t seen = service->calls.size();
    for (int second = 0; second < 120; ++second) {
        virtualLoop.advance(1.0);
        if (service->calls.size() != seen) attempts.push_back(virtualLoop.clock.uptime() - start);
        seen = service->calls.size();
    }
    // The four retries: three refused, the last one answered (renewals follow every tick).
    ASSERT_GE(attempts.size(), 4u);
    for (std::size_t index = 1; index < 3; ++index)
        EXPECT_GT(attempts[index + 1] - attempts[index], attempts[index] - attempts[index - 1])
            << "attempt " << index + 1;
    EXPECT_GE(attempts[0], 5.0);
    EXPECT_EQ(manager->lidState(), State::on) << "the daemon answered the fifth attempt";
    EXPECT_EQ(manager->lidProblem(), KeepAwakeDaemonProblem::none);
    EXPECT_FALSE(manager->nextLidRetry());
}

// A recovery flag left by an earlier run, with a daemon that takes calls but cannot confirm:
// switching keep-awake from the phone still works, with and without the lid-closed mode, the
// flag is asked about again with a growing wait, and it clears once the daemon confirms.
TEST_F(KeepAwakeManagerTest, AnUnconfirmedRecoveryNeverFailsPlainKeepAwake) {
    defaults->set(KeepAwakeManager::mayNeedRecoveryKey, true);
    make();
    for (int attempt = 0; attempt < 40; ++attempt)
        service->replies.push_back(unreached(KeepAwakeDaemonProblem::noAnswer));
    manager->start();
    settle();
    EXPECT_EQ(manager->lidState(), State::recovering);
    std::vector<bool> answers;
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
    EXPECT_EQ(answers, (std::vector<bool>{true, true}));
    EXPECT_TRUE(defaults->boolean(KeepAwakeManager::mayNeedRecoveryKey));

    // The tick asks again only when the retry is due, each wait longer.
    service->calls.clear();
    virtualLoop.advance(60.0);
    const auto asked = service->calls.size();
    EXPECT_GE(asked, 2u);
    EXPECT_LE(asked, 4u) << "not on every 5-second tick";
    // Try Again asks now.
    service->replies.clear();
    service->calls.clear();
    manager->refresh();
    settle();
    EXPECT_EQ(service->calls, (std::vector<Op>{Op::deactivate}));
    EXPECT_EQ(manager->lidState(), State::off);
    EXPECT_FALSE(defaults->boolean(KeepAwakeManager::mayNeedRecoveryKey));
    EXPECT_FALSE(manager->isMonitoring());
}

// The reset unregisters the daemon only after the daemon confirmed it holds nothing of ours.
TEST_F(KeepAwakeManagerTest, ResetKeepsTheDaemonWhileItMayStillHoldSomething) {
    defaults->set(KeepAwakeManager::mayNeedRecoveryKey, true);
    make();
    for (int attempt = 0; attempt < 4; ++attempt)
        service->replies.push_back(unreached(KeepAwakeDaemonProblem::lost));
    manager->start();
    settle();
    std::optional<bool> answer;
    base::spawn(virtualLoop.loop,
                [&]() -> base::Awaitable<void> { answer = co_await manager->resetUserSettings(); });
    settle();
    EXPECT_EQ(answer, false);
    EXPECT_EQ(service->unregistrations, 0);
}

// What the system said when it refused the idle inhibitor is kept for the page and the tray, and
// forgotten once it is granted.
TEST_F(KeepAwakeManagerTest, TheIdleRefusalKeepsTheSystemsReason) {
    class RefusingAssertion final : public KeepAwakeIdleSleepControlling {
    public:
        bool acquire() override { return held = !refuse; }
        bool release() override { return !(held = false); }
        bool isHeld() override { return held; }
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
    manager->refresh();
    settle();
    EXPECT_EQ(manager->state(), State::on);
    EXPECT_EQ(manager->failureReason(), "");
}

}  // namespace
}  // namespace orvanta
