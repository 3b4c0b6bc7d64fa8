#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Base/ActivityTimer.hpp"
#include "Base/ControlTimeSource.hpp"
#include "Base/OneShotSignal.hpp"
#include "Base/Published.hpp"
#include "Orvantis/KeepAwake/KeepAwakeAssertions.hpp"
#include "Orvantis/KeepAwake/KeepAwakeManaging.hpp"
#include "Orvantis/KeepAwake/KeepAwakeServiceAccess.hpp"
#include "Orvantis/KeepAwake/KeepAwakeSettingsControls.hpp"
#include "Platform/ApplicationActivation.hpp"
#include "Platform/UserDefaults.hpp"

namespace orvanta {

struct KeepAwakeTransitionIntent {
    bool enable = false;
    bool interactive = false;
    bool lidJustEnabled = false;
};

// Keeps the computer awake for the user or the phone: the idle-sleep assertion while on, the
// display assertion while the user chose so and the session allows it, and the closed-lid lease
// of the root daemon while the lid-closed mode is on. Every change runs as one transition of a
// serialized engine; a revision counter makes late results of superseded transitions harmless.
// A 5-second monitoring tick renews the lease, notices a lost assertion or an approved daemon,
// and retries closed-lid protection. Confined to the main loop.
class KeepAwakeManager final : public KeepAwakeManaging, public KeepAwakeSettingsControls {
public:
    static constexpr std::string_view automaticallyEnableKey = "KeepAwakeAutomaticallyEnable";
    static constexpr std::string_view withLidClosedKey = "KeepAwakeWithLidClosed";
    static constexpr std::string_view preventScreenLockKey = "KeepAwakePreventScreenLock";
    static constexpr std::string_view preventScreenSaverKey = "KeepAwakePreventScreenSaver";
    static constexpr std::string_view mayNeedRecoveryKey = "KeepAwakeMayNeedRecovery";
    static constexpr double monitoringInterval = 5.0;
    static constexpr double firstLidRetryDelay = 5.0;
    static constexpr double maximumLidRetryDelay = 60.0;

    struct Collaborators {
        std::shared_ptr<KeepAwakeServiceAccess> service;
        std::shared_ptr<KeepAwakeIdleSleepControlling> idleSleep;
        std::shared_ptr<KeepAwakeIdleSleepControlling> displaySleep;
        std::shared_ptr<KeepAwakeDisplaySessionObserving> displaySession;
        // Where the application's coming to the front is heard; none: it is not followed.
        platform::ApplicationActivation* activation = nullptr;
    };

    KeepAwakeManager(std::shared_ptr<platform::UserDefaults> defaults, base::ControlTimeSource& clock,
                     Collaborators collaborators);
    ~KeepAwakeManager() override;

    // Runs `observer` on the main loop right before a published property below changes; an
    // assignment of the same value is no change.
    [[nodiscard]] base::Subscription observeChanges(std::function<void()> observer) override;

    // Published state.
    KeepAwakeControlState state() const override { return state_; }
    std::optional<sentrel::KeepAwakeFailure> failure() const override { return failure_; }
    // What the system said when it refused the idle-sleep assertion; empty when it did not.
    const std::string& failureReason() const override { return failureReason_; }
    bool isEnabled() const override { return isEnabled_; }
    bool isBusy() const override { return isBusy_; }
    KeepAwakeControlState lidState() const override { return lidState_; }
    std::optional<sentrel::KeepAwakeFailure> lidFailure() const override { return lidFailure_; }
    // What kept the last call from reaching the daemon, as measured; none once it answers.
    KeepAwakeDaemonProblem lidProblem() const override { return lidProblem_; }
    bool keepAwakeWithLidClosed() const override { return keepAwakeWithLidClosed_; }
    bool preventScreenLock() const override { return preventScreenLock_; }
    bool preventScreenSaver() const override { return preventScreenSaver_; }
    KeepAwakeControlState displayProtectionState() const { return displayProtectionState_; }
    std::optional<sentrel::KeepAwakeFailure> displayProtectionFailure() const override {
        return displayProtectionFailure_;
    }
    bool isDisplayProtectionSuspended() const override { return isDisplayProtectionSuspended_; }
    bool automaticallyEnable() const override { return automaticallyEnable_; }

    bool desiredEnabled() const override { return desiredEnabled_; }
    // While either is set no setting may change.
    bool terminating() const override { return terminating_; }
    bool isResettingUserSettings() const override { return isResettingUserSettings_; }
    bool pendingApproval() const { return pendingApproval_; }
    std::optional<double> nextLidRetry() const { return nextLidRetry_; }
    double lidRetryDelay() const { return lidRetryDelay_; }
    bool isMonitoring() const { return monitoring_.isPending(); }
    bool resumeAfterClamshellSleep() const override { return resumeAfterClamshellSleep_; }
    void setResumeAfterClamshellSleep(bool resume) override { resumeAfterClamshellSleep_ = resume; }

    void start() override;
    void stop() override;
    base::Awaitable<void> shutdown() override;
    base::Awaitable<bool> resetUserSettings() override;
    base::Awaitable<bool> prepareForSleepCommand() override;
    void suspendForSystemSleep() override;
    void resumeAfterWake() override;

    void setEnabled(bool value) override;
    std::shared_ptr<base::OneShotSignal> setKeepAwakeWithLidClosed(bool value) override;
    void setAutomaticallyEnable(bool value) override;
    // The screen options as the menu and the settings change them: stored, then re-evaluated.
    void setPreventScreenLock(bool value) override;
    void setPreventScreenSaver(bool value) override;
    bool refreshDisplayProtection();
    void refresh() override;
    bool isLidProtectionInactive() const override;
    bool isLidProtectionUnconfirmed() const override;
    base::Awaitable<bool> applyRemoteConfiguration(std::int64_t version, KeepAwakeSetting setting,
                                                   bool enabled,
                                                   std::function<bool()> remoteAllowed) override;
    KeepAwakeControlSnapshot makeSnapshot() const override;
    // Runs a monitoring transition unless one is running; every tick and every activation.
    base::Awaitable<void> reconcileIfIdle();

private:
    enum class Source { local, monitoring, remote };
    struct Request {
        KeepAwakeTransitionIntent intent{};
        Source source = Source::local;
        KeepAwakeSetting setting = KeepAwakeSetting::enabled;
        bool value = false;
        std::function<bool()> remoteCheck{};
        bool busy = true;
    };
    using Weak = std::weak_ptr<int>;

    std::shared_ptr<base::OneShotSignal> applyDesiredState(Request request);
    static base::Awaitable<void> runTransition(Weak lifetime, KeepAwakeManager* self,
                                               std::shared_ptr<base::OneShotSignal> predecessor,
                                               std::int64_t revision, Request request,
                                               std::shared_ptr<base::OneShotSignal> done);
    base::Awaitable<bool> localBody(KeepAwakeTransitionIntent intent, std::int64_t revision);
    base::Awaitable<bool> remoteBody(const Request& request, std::int64_t revision);
    base::Awaitable<bool> monitoringBody(std::int64_t revision);
    bool applyIdleSleepProtection(bool enable);
    // The same for `enable`, awaiting the assertion where taking it is a call to another process.
    base::Awaitable<bool> applyIdleSleepProtectionAwaiting(bool enable);
    bool publishIdleSleepResult(bool enable, bool ok);
    // Resumes the awaiting caller, on its own executor, with the assertion's background answer to
    // a hold (`hold`) or a release.
    static base::Awaitable<bool> assertionChangedInBackground(
        std::shared_ptr<KeepAwakeIdleSleepControlling> assertion, bool hold);
    // Whether the display may be held now; publishes whether its protection is suspended.
    bool displayProtectionAvailable();
    // The same as `refreshDisplayProtection`, awaiting the display assertion where holding or
    // releasing it is a call to another process; of overlapping refreshes the last one publishes.
    base::Awaitable<bool> refreshDisplayProtectionAwaiting();
    // For handlers that do not wait for the answer.
    void refreshDisplayProtectionSoon();
    bool publishDisplayResult(bool held, bool ok);
    void updateMonitoring();
    // Starts `reconcileIfIdle` as a task of its own on the main loop.
    void reconcileSoon();
    bool idleVerdict(bool displayResult) const;
    bool isLidRetryDue();
    void resetLidRetry();
    void scheduleLidRetry();
    void storeSetting(std::string_view key, bool value);
    bool mayNeedRecovery() const { return defaults_->boolean(mayNeedRecoveryKey); }
    void setMayNeedRecovery(bool value) { defaults_->set(mayNeedRecoveryKey, value); }
    // Clears the request fields every user, phone or lifecycle request starts from.
    void beginRequest(bool desired);

    // Closed-lid steps.
    base::Awaitable<bool> ensureHelperRegistered(bool interactive);
    base::Awaitable<bool> requestLidProtection(KeepAwakeDaemonOperation operation, std::int64_t revision);
    base::Awaitable<bool> releaseLidProtection(std::int64_t revision);
    base::Awaitable<std::optional<sentrel::KeepAwakeReply>> sendLidRequest(KeepAwakeDaemonOperation operation,
                                                                           std::int64_t revision);
    void markLidUnreachable();
    // A reply that says nothing is held, pending or occupied, and nothing failed.
    static bool isCleanLidReply(const std::optional<sentrel::KeepAwakeReply>& reply);
    // Logs the failed attempt and when the next comes, then schedules it with the growing delay.
    void announceLidRetry();
    void setLid(KeepAwakeControlState state, std::optional<sentrel::KeepAwakeFailure> failure) {
        publish(lidState_, state);
        publish(lidFailure_, failure);
        // Settled either way: nothing stands between the client and the daemon.
        if (state == KeepAwakeControlState::on || state == KeepAwakeControlState::off)
            publish(lidProblem_, KeepAwakeDaemonProblem::none);
    }
    // Assigns a published property only when the value differs, telling the observers first.
    template <class T>
    void publish(T& property, std::type_identity_t<T> value) {
        if (property == value) return;
        willChange();
        property = std::move(value);
    }
    void willChange();
    bool registered() {
        return service_->registrationStatus() == platform::DaemonRegistrationStatus::enabled;
    }

    std::shared_ptr<platform::UserDefaults> defaults_;
    base::ControlTimeSource& clock_;
    std::shared_ptr<KeepAwakeServiceAccess> service_;
    std::shared_ptr<KeepAwakeIdleSleepControlling> idleSleep_;
    std::shared_ptr<KeepAwakeIdleSleepControlling> displaySleep_;
    std::shared_ptr<KeepAwakeDisplaySessionObserving> displaySession_;
    platform::ApplicationActivation* activation_;

    KeepAwakeControlState state_ = KeepAwakeControlState::off;
    std::optional<sentrel::KeepAwakeFailure> failure_;
    std::string failureReason_;
    bool isEnabled_ = false;
    bool isBusy_ = false;
    KeepAwakeControlState lidState_ = KeepAwakeControlState::off;
    std::optional<sentrel::KeepAwakeFailure> lidFailure_;
    KeepAwakeDaemonProblem lidProblem_ = KeepAwakeDaemonProblem::none;
    bool keepAwakeWithLidClosed_ = false;
    bool preventScreenLock_ = false;
    bool preventScreenSaver_ = false;
    KeepAwakeControlState displayProtectionState_ = KeepAwakeControlState::off;
    std::optional<sentrel::KeepAwakeFailure> displayProtectionFailure_;
    bool isDisplayProtectionSuspended_ = false;
    bool automaticallyEnable_ = false;

    std::int64_t revision_ = 0;
    std::uint64_t displayRefreshes_ = 0;
    std::shared_ptr<base::OneShotSignal> operation_;
    base::ActivityTimer monitoring_;
    // Fires when the lid retry in `nextLidRetry_` comes due.
    base::ActivityTimer lidRetry_;
    bool pendingApproval_ = false;
    std::optional<double> nextLidRetry_;
    double lidRetryDelay_ = firstLidRetryDelay;
    bool resumeAfterClamshellSleep_ = false;
    bool desiredEnabled_ = false;
    bool terminating_ = false;
    bool isResettingUserSettings_ = false;
    bool started_ = false;
    struct ChangeObserver {
        std::shared_ptr<std::atomic<bool>> active;
        std::shared_ptr<std::function<void()>> observer;
    };
    std::vector<ChangeObserver> changeObservers_;
    // Observes the application's activation from start to stop.
    base::Subscription observer_;
    // Deferred work holds this weakly and does nothing once the manager is gone.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace orvanta
