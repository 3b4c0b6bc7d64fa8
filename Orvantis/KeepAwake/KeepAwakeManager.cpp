/*
 * Turns requests from the user, the phone and the timers into transitions that take or give back
 * the idle-sleep assertion, the display assertion and the closed-lid lease. A request usually
 * records its wish through beginRequest; applyDesiredState then starts runTransition, which waits
 * for its predecessor and runs localBody, remoteBody or monitoringBody. The newest revision_ owns
 * operation_ and isBusy_, and an overtaken transition ends with false without touching them. A
 * transition that is still current at its end calls updateMonitoring, whose repeating tick starts
 * further monitoring transitions while something needs watching.
 */
#include "Orvantis/KeepAwake/KeepAwakeManager.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include "Sentrel/KeepAwakeXPCProtocol.hpp"

namespace orvanta {

using platform::DaemonRegistrationStatus;
using sentrel::KeepAwakeFailure;
using State = KeepAwakeControlState;

// The stored choices are assigned without publish because nobody can be observing yet. Nothing is
// acquired here; that waits for start. A recovery flag still present in the defaults makes the lid
// state begin as recovering instead of off.
KeepAwakeManager::KeepAwakeManager(std::shared_ptr<platform::UserDefaults> defaults,
                                   base::ControlTimeSource& clock, Collaborators collaborators)
    : defaults_(std::move(defaults)),
      clock_(clock),
      service_(std::move(collaborators.service)),
      idleSleep_(std::move(collaborators.idleSleep)),
      displaySleep_(std::move(collaborators.displaySleep)),
      displaySession_(std::move(collaborators.displaySession)),
      activation_(collaborators.activation),
      monitoring_(clock),
      lidRetry_(clock) {
    automaticallyEnable_ = defaults_->boolean(automaticallyEnableKey);
    keepAwakeWithLidClosed_ = defaults_->boolean(withLidClosedKey);
    preventScreenLock_ = defaults_->boolean(preventScreenLockKey);
    preventScreenSaver_ = defaults_->boolean(preventScreenSaverKey);
    if (mayNeedRecovery()) setLid(State::recovering, KeepAwakeFailure::recovery);
}

KeepAwakeManager::~KeepAwakeManager() {
    monitoring_.cancel();
    lidRetry_.cancel();
}

// The flag is shared between the list entry and the subscription. An entry whose flag reads false
// is no longer called, and the next willChange erases it.
base::Subscription KeepAwakeManager::observeChanges(std::function<void()> observer) {
    auto active = std::make_shared<std::atomic<bool>>(true);
    changeObservers_.push_back({active, std::make_shared<std::function<void()>>(std::move(observer))});
    return base::Subscription(active);
}

// Runs before publish assigns, so an observer that reads a getter from here still sees the old
// value.
void KeepAwakeManager::willChange() {
    std::erase_if(changeObservers_, [](const ChangeObserver& entry) { return !entry.active->load(); });
    // A copy: an observer may subscribe or unsubscribe while it is told.
    const auto observers = changeObservers_;
    for (const auto& entry : observers) {
        // Checked again for each entry, since an observer called earlier in this round may have
        // ended a later one's subscription.
        if (entry.active->load()) (*entry.observer)();
    }
}

void KeepAwakeManager::storeSetting(std::string_view key, bool value) {
    defaults_->set(key, value);
}

// Forgets the backoff as well as the due time, so the next failure waits 5 seconds again, however
// long the last wait was.
void KeepAwakeManager::resetLidRetry() {
    nextLidRetry_.reset();
    lidRetryDelay_ = firstLidRetryDelay;
    lidRetry_.cancel();
}

void KeepAwakeManager::scheduleLidRetry() {
    // Stored as an absolute uptime, which monitoringBody and isLidRetryDue compare with the clock;
    // the timer gets the relative delay.
    nextLidRetry_ = clock_.uptime() + lidRetryDelay_;
    // The retry comes when it is due, as the log line announced, not on the monitoring tick after
    // it; should a transition be running then, that tick takes it.
    lidRetry_.schedule(lidRetryDelay_, [this, weak = Weak(lifetime_)] {
        if (!weak.expired()) reconcileSoon();
    });
    // Doubled only after use and capped, so successive failures wait 5, 10, 20, 40, 60 and then 60
    // seconds until resetLidRetry.
    lidRetryDelay_ = std::min(maximumLidRetryDelay, lidRetryDelay_ * 2);
}

// Drops what earlier requests left open: a resume after wake, a scheduled lid retry and a wait for
// approval. The monitoring source does not pass through here, so a tick keeps the backoff it is
// meant to follow.
void KeepAwakeManager::beginRequest(bool desired) {
    resumeAfterClamshellSleep_ = false;
    resetLidRetry();
    desiredEnabled_ = desired;
    pendingApproval_ = false;
}

// ---- Transition engine ----

std::shared_ptr<base::OneShotSignal> KeepAwakeManager::applyDesiredState(Request request) {
    // Raising the revision supersedes whatever is running or queued. If 4 is running when 5 and 6
    // arrive, 5 wakes after 4, finds 6 current and ends with false without running its body; then
    // 6 runs.
    const auto revision = ++revision_;
    auto predecessor = operation_;
    publish(isBusy_, request.busy);
    auto done = std::make_shared<base::OneShotSignal>();
    // Set before the task is spawned, so a request that comes next waits for this one and the
    // transitions form a chain.
    operation_ = done;
    base::spawn(clock_.loop(),
                runTransition(lifetime_, this, std::move(predecessor), revision, std::move(request), done));
    return done;
}

// Static, with the manager passed as a pointer, because the task can outlive it. The lifetime test
// comes first in each condition so that `self` is not read once the manager is gone.
base::Awaitable<void> KeepAwakeManager::runTransition(Weak lifetime, KeepAwakeManager* self,
                                                      std::shared_ptr<base::OneShotSignal> predecessor,
                                                      std::int64_t revision, Request request,
                                                      std::shared_ptr<base::OneShotSignal> done) {
    if (predecessor) co_await base::OneShotSignal::wait(predecessor);
    if (lifetime.expired() || self->revision_ != revision) {
        done->finish(false);
        co_return;
    }
    bool result = false;
    switch (request.source) {
        case Source::local: result = co_await self->localBody(request.intent, revision); break;
        case Source::monitoring: result = co_await self->monitoringBody(revision); break;
        case Source::remote:
            // The phone's permission is asked again when its turn comes, as it may have been
            // withdrawn during the wait. A refusal leaves the result false, but the transition
            // still finishes normally below.
            if (request.remoteCheck && request.remoteCheck() && !self->terminating_ &&
                !self->isResettingUserSettings_) {
                result = co_await self->remoteBody(request, revision);
            }
            break;
    }
    // An overtaken transition must leave operation_ and isBusy_ alone: they now describe its
    // successor, and clearing them would let a monitoring tick start beside it.
    if (lifetime.expired() || self->revision_ != revision) {
        done->finish(false);
        co_return;
    }
    self->operation_.reset();
    // During a settings reset busy stays true past this transition; resetUserSettings clears it
    // when all its steps are over.
    self->publish(self->isBusy_, self->isResettingUserSettings_);
    self->updateMonitoring();
    // Signalled last, so that whoever waited finds operation_ cleared and the monitoring already
    // adjusted.
    done->finish(result);
}

// Applies the idle assertion first, because a lease is wanted only if that one was obtained, then
// the display, then the lid. The lifetime is tested after those first waits, before members are
// read again.
base::Awaitable<bool> KeepAwakeManager::localBody(KeepAwakeTransitionIntent intent, std::int64_t revision) {
    Weak weak = lifetime_;
    const bool idle = co_await applyIdleSleepProtectionAwaiting(intent.enable);
    if (weak.expired()) co_return false;
    const bool display = co_await refreshDisplayProtectionAwaiting();
    if (weak.expired()) co_return false;
    const bool leaseWanted = idle && intent.enable && keepAwakeWithLidClosed_;
    // The helper is also registered when the mode has just been switched on while keep-awake is
    // off. Then no lease is wanted, and the code goes on to the release below.
    if (keepAwakeWithLidClosed_ && (leaseWanted || intent.lidJustEnabled)) {
        if (!co_await ensureHelperRegistered(intent.interactive)) co_return false;
    }
    if (leaseWanted) {
        const bool lid = co_await requestLidProtection(KeepAwakeDaemonOperation::activate, revision);
        co_return display&& lid;
    }
    // Plain keep-awake is the idle inhibitor and the display: whether the daemon could confirm
    // that it holds nothing of ours shows in `lidState`, and the monitoring tick keeps asking, but
    // it never fails switching keep-awake itself (the connection it held is closed either way,
    // which ends any lease it had).
    co_await releaseLidProtection(revision);
    co_return idle&& display;
}

// Settings are changed here, inside the transition, so a phone request that is refused or
// overtaken before its turn leaves nothing stored.
base::Awaitable<bool> KeepAwakeManager::remoteBody(const Request& request, std::int64_t revision) {
    switch (request.setting) {
        case KeepAwakeSetting::enabled:
            beginRequest(request.value);
            co_return co_await localBody({request.value, request.value, false}, revision);
        // Does the work of setKeepAwakeWithLidClosed within the current transition. Calling that
        // method would start a new revision, overtake this one and make the phone's answer false.
        case KeepAwakeSetting::lidClosed:
            publish(keepAwakeWithLidClosed_, request.value);
            storeSetting(withLidClosedKey, request.value);
            beginRequest(desiredEnabled_);
            co_return co_await localBody({desiredEnabled_, request.value, request.value}, revision);
        case KeepAwakeSetting::automaticallyEnable: setAutomaticallyEnable(request.value); co_return true;
    }
    co_return false;
}

// Compares what is held with what is wanted and takes the first lid step that applies: continue
// after approval, renew a lease, recover an unconfirmed one, or retry activation. With no lid step
// due, idleVerdict gives the result.
base::Awaitable<bool> KeepAwakeManager::monitoringBody(std::int64_t revision) {
    if (isEnabled_ && !idleSleep_->isHeld()) {
        // The assertion was taken away: keep-awake goes off rather than silently coming back.
        publish(isEnabled_, false);
        desiredEnabled_ = false;
        resetLidRetry();
        pendingApproval_ = false;
        publish(state_, State::failed);
        publish(failure_, KeepAwakeFailure::power);
    }
    Weak weak = lifetime_;
    // Covers an assertion still held although it is no longer wanted, as after a release that
    // failed; each tick tries to give it back again.
    if (!desiredEnabled_ && isEnabled_) {
        co_await applyIdleSleepProtectionAwaiting(false);
        if (weak.expired()) co_return false;
    }
    const bool display = co_await refreshDisplayProtectionAwaiting();
    if (weak.expired()) co_return false;
    // The daemon became registered while approval was pending. The flag is cleared first, and the
    // full local path runs without interaction, since no user action started it.
    if (pendingApproval_ && keepAwakeWithLidClosed_ && registered()) {
        pendingApproval_ = false;
        co_return co_await localBody({desiredEnabled_, false, false}, revision);
    }
    if (lidState_ == State::on && desiredEnabled_ && keepAwakeWithLidClosed_) {
        if (registered()) {
            const bool lid = co_await requestLidProtection(KeepAwakeDaemonOperation::renew, revision);
            co_return display&& lid;
        }
        // A lease was believed held, but the daemon is no longer registered, so there is nothing
        // to send a renewal to.
        markLidUnreachable();
        co_return false;
    }
    if (mayNeedRecovery()) {
        // A daemon that could not confirm is asked again when the log said it would be.
        if (nextLidRetry_ && *nextLidRetry_ > clock_.uptime()) co_return idleVerdict(display);
        // The old lease must be confirmed released before a new activation is tried. A failure is
        // announced, and the next try scheduled, only if no newer request took over and the lid
        // has not come on meanwhile.
        if (!co_await releaseLidProtection(revision)) {
            if (revision_ == revision && mayNeedRecovery() && lidState_ != State::on) announceLidRetry();
            co_return false;
        }
        // The same transition goes on to activate if the retry time has come, so recovery need not
        // wait for another tick.
        if (revision_ == revision && isLidRetryDue()) {
            const bool lid = co_await requestLidProtection(KeepAwakeDaemonOperation::activate, revision);
            co_return display&& lid;
        }
        co_return idleVerdict(display);
    }
    if (isLidRetryDue()) {
        const bool lid = co_await requestLidProtection(KeepAwakeDaemonOperation::activate, revision);
        co_return display&& lid;
    }
    co_return idleVerdict(display);
}

// A tick without lid work still reports false while the idle assertion is failed or recovering,
// even if the display step succeeded.
bool KeepAwakeManager::idleVerdict(bool displayResult) const {
    return state_ != State::failed && state_ != State::recovering && displayResult;
}

// False when no retry is scheduled. Otherwise the time must have passed, the lease must still be
// wanted and missing, and the daemon must be registered.
bool KeepAwakeManager::isLidRetryDue() {
    return nextLidRetry_ && *nextLidRetry_ <= clock_.uptime() && isLidProtectionUnconfirmed() && registered();
}

// The call's own answer is not enough: the assertion must also report the matching held state
// afterwards.
bool KeepAwakeManager::applyIdleSleepProtection(bool enable) {
    const bool ok = enable ? idleSleep_->acquire() && idleSleep_->isHeld()
                           : idleSleep_->release() && !idleSleep_->isHeld();
    return publishIdleSleepResult(enable, ok);
}

base::Awaitable<bool> KeepAwakeManager::applyIdleSleepProtectionAwaiting(bool enable) {
    // Where the assertion is a call to another process, every call to it is made off the loop.
    if (!idleSleep_->acquiresInBackground()) co_return applyIdleSleepProtection(enable);
    Weak weak = lifetime_;
    // Should this manager go meanwhile, the answer finds nobody waiting.
    const bool answered = co_await assertionChangedInBackground(idleSleep_, enable);
    if (weak.expired()) co_return false;
    co_return publishIdleSleepResult(enable, answered && idleSleep_->isHeld() == enable);
}

// On success state and failure are set from the request. On failure isEnabled_ follows what is
// really held: a refused acquire becomes failed, while a refused release becomes recovering and
// can leave isEnabled_ true, which keeps the monitoring running.
bool KeepAwakeManager::publishIdleSleepResult(bool enable, bool ok) {
    if (ok) {
        publish(isEnabled_, enable);
        publish(state_, enable ? State::on : State::off);
        publish(failure_, std::nullopt);
        publish(failureReason_, std::string());
        return true;
    }
    auto reason = idleSleep_->failureReason();
    sentrel::keepAwakeLogger().error("Keep-awake could not {} the idle-sleep inhibitor: {}",
                                     base::pub(std::string(enable ? "take" : "give back")),
                                     base::pub(reason.empty() ? std::string("no reason given") : reason));
    publish(isEnabled_, idleSleep_->isHeld());
    publish(state_, enable ? State::failed : State::recovering);
    publish(failure_, KeepAwakeFailure::power);
    publish(failureReason_, std::move(reason));
    return false;
}

// Ticks run only between start and termination, outside a reset, and while something is held,
// awaited or unconfirmed. Called again whenever one of those conditions may have changed.
void KeepAwakeManager::updateMonitoring() {
    const bool needed =
        started_ && !terminating_ && !isResettingUserSettings_ &&
        (isEnabled_ || pendingApproval_ || mayNeedRecovery() || displayProtectionState_ == State::recovering);
    if (!needed) {
        monitoring_.cancel();
        return;
    }
    // A running timer is left as it is; rescheduling after every transition would keep pushing the
    // next tick 5 seconds away.
    if (monitoring_.isPending()) return;
    monitoring_.schedule(monitoringInterval, monitoringInterval, [this, weak = Weak(lifetime_)] {
        if (!weak.expired()) reconcileSoon();
    });
}

void KeepAwakeManager::reconcileSoon() {
    base::spawn(clock_.loop(), [this, weak = Weak(lifetime_)]() -> base::Awaitable<void> {
        if (weak.expired()) co_return;
        co_await reconcileIfIdle();
    });
}

base::Awaitable<void> KeepAwakeManager::reconcileIfIdle() {
    // A non-null operation_ means a transition is running or queued. Starting another would raise
    // the revision and overtake a user's request, so this tick is skipped.
    if (terminating_ || isResettingUserSettings_ || operation_) co_return;
    // Built outside the co_await: temporaries inside one are destroyed twice by this compiler.
    auto done = applyDesiredState({.source = Source::monitoring, .busy = false});
    co_await base::OneShotSignal::wait(std::move(done));
}

// ---- Requests ----

void KeepAwakeManager::start() {
    if (started_) return;
    started_ = true;
    displaySession_->observe([this, weak = Weak(lifetime_)] {
        if (!weak.expired() && !terminating_) refreshDisplayProtectionSoon();
    });
    // Coming back to the application is a good moment to notice what changed meanwhile.
    if (activation_) {
        observer_ = activation_->observe(clock_.loop().executor(), [this, weak = Weak(lifetime_)] {
            if (!weak.expired()) reconcileSoon();
        });
    }
    // The stored choice becomes the first wish. The transition runs even when it is false, so a
    // lease flagged by an earlier run is dealt with at start.
    beginRequest(automaticallyEnable_);
    applyDesiredState({.intent = {automaticallyEnable_, false, false}});
}

// Ignored while terminating or resetting. Only switching on is interactive; switching off passes
// false for it.
void KeepAwakeManager::setEnabled(bool value) {
    if (terminating_ || isResettingUserSettings_) return;
    beginRequest(value);
    applyDesiredState({.intent = {value, value, false}});
}

// The field is published before the transition starts because localBody reads it. With keep-awake
// off and `value` true, the intent is {false, true, true}: the helper gets registered but no lease
// is requested.
std::shared_ptr<base::OneShotSignal> KeepAwakeManager::setKeepAwakeWithLidClosed(bool value) {
    publish(keepAwakeWithLidClosed_, value);
    storeSetting(withLidClosedKey, value);
    beginRequest(desiredEnabled_);
    return applyDesiredState({.intent = {desiredEnabled_, value, value}});
}

// Changes only what the next start will do; the present keep-awake state is untouched and no
// transition runs.
void KeepAwakeManager::setAutomaticallyEnable(bool value) {
    publish(automaticallyEnable_, value);
    storeSetting(automaticallyEnableKey, value);
}

// Needs no transition of the engine, since only the display assertion depends on it.
void KeepAwakeManager::setPreventScreenLock(bool value) {
    if (terminating_ || isResettingUserSettings_) return;
    publish(preventScreenLock_, value);
    storeSetting(preventScreenLockKey, value);
    refreshDisplayProtectionSoon();
}

void KeepAwakeManager::setPreventScreenSaver(bool value) {
    if (terminating_ || isResettingUserSettings_) return;
    publish(preventScreenSaver_, value);
    storeSetting(preventScreenSaverKey, value);
    refreshDisplayProtectionSoon();
}

void KeepAwakeManager::refresh() {
    if (terminating_ || isResettingUserSettings_) return;
    refreshDisplayProtectionSoon();
    if (mayNeedRecovery() && lidState_ != State::on) {
        // The retry is due now, whether it releases only or activates again after it.
        if (nextLidRetry_ || (desiredEnabled_ && isEnabled_ && keepAwakeWithLidClosed_)) {
            // Moving the due time to now lets monitoringBody pass its waiting check and makes
            // isLidRetryDue true after the release. The timer is cancelled because the transition
            // started below replaces it.
            nextLidRetry_ = clock_.uptime();
            lidRetry_.cancel();
        }
        applyDesiredState({.source = Source::monitoring});
        return;
    }
    // With nothing to recover, the current wish is applied again from the start, interactively and
    // with helper registration if the lid mode is on.
    beginRequest(desiredEnabled_);
    applyDesiredState({.intent = {desiredEnabled_, keepAwakeWithLidClosed_, keepAwakeWithLidClosed_}});
}

// Narrower than isLidProtectionUnconfirmed: a lid state of recovering or failed counts there but
// not here.
bool KeepAwakeManager::isLidProtectionInactive() const {
    return desiredEnabled_ && isEnabled_ && keepAwakeWithLidClosed_ && lidState_ == State::off;
}

bool KeepAwakeManager::isLidProtectionUnconfirmed() const {
    return desiredEnabled_ && isEnabled_ && keepAwakeWithLidClosed_ && lidState_ != State::on;
}

// The empty request switches keep-awake off. The answer is true when the idle and display steps
// succeeded; a lid release the daemon did not confirm does not make it false, and being overtaken
// does.
base::Awaitable<bool> KeepAwakeManager::prepareForSleepCommand() {
    if (terminating_ || isResettingUserSettings_) co_return false;
    beginRequest(false);
    auto done = applyDesiredState({});
    co_return co_await base::OneShotSignal::wait(std::move(done));
}

// Gives everything up without waiting for a transition, as the caller gets no signal to await. It
// leaves resumeAfterClamshellSleep_ alone, because resumeAfterWake reads it later.
void KeepAwakeManager::suspendForSystemSleep() {
    desiredEnabled_ = false;
    resetLidRetry();
    pendingApproval_ = false;
    // A transition still suspended finds its revision outdated and ends with false. With
    // operation_ cleared too, the next request does not wait for it.
    ++revision_;
    operation_.reset();
    publish(isBusy_, false);
    service_->invalidateConnection();
    if (idleSleep_->acquiresInBackground()) {
        // Given back on the assertion's own thread; it counts as given back from here on.
        idleSleep_->releaseInBackground([](bool) {});
        publishIdleSleepResult(false, !idleSleep_->isHeld());
    } else {
        applyIdleSleepProtection(false);
    }
    refreshDisplayProtectionSoon();
    // A lease not confirmed as released stays flagged, so the lid shows recovering instead of off
    // and monitoring goes on unless the manager is terminating.
    if (mayNeedRecovery()) {
        setLid(State::recovering, KeepAwakeFailure::recovery);
    } else {
        setLid(State::off, std::nullopt);
    }
    updateMonitoring();
}

// Acts once for each time the flag is set, since beginRequest clears it. The intent is not
// interactive, because no user asked at this moment.
void KeepAwakeManager::resumeAfterWake() {
    if (terminating_ || !resumeAfterClamshellSleep_) return;
    beginRequest(true);
    applyDesiredState({.intent = {true, false, false}});
}

// terminating_ is set before the suspension so that its updateMonitoring cancels the tick instead
// of scheduling one.
void KeepAwakeManager::stop() {
    terminating_ = true;
    resumeAfterClamshellSleep_ = false;
    suspendForSystemSleep();
    monitoring_.cancel();
    displaySession_->stop();
    observer_.reset();
}

// Waits for an orderly release before stop drops the rest. terminating_ already turns away
// setEnabled and phone requests, but applyDesiredState does not test it, so this release still
// runs.
base::Awaitable<void> KeepAwakeManager::shutdown() {
    terminating_ = true;
    monitoring_.cancel();
    beginRequest(false);
    auto done = applyDesiredState({});
    Weak weak = lifetime_;
    co_await base::OneShotSignal::wait(done);
    if (!weak.expired()) stop();
}

// Clears the choices, switches keep-awake off, then unregisters the daemon, each step only if the
// one before succeeded. isResettingUserSettings_ holds off ticks and other guarded requests
// meanwhile. False leaves the daemon registered or the defaults not written out.
base::Awaitable<bool> KeepAwakeManager::resetUserSettings() {
    if (terminating_ || isResettingUserSettings_) co_return false;
    Weak weak = lifetime_;
    isResettingUserSettings_ = true;
    setAutomaticallyEnable(false);
    publish(keepAwakeWithLidClosed_, false);
    publish(preventScreenLock_, false);
    publish(preventScreenSaver_, false);
    for (const auto key :
         {automaticallyEnableKey, withLidClosedKey, preventScreenLockKey, preventScreenSaverKey}) {
        defaults_->remove(key);
    }
    // Sampled before the transition. If no recovery was flagged and the daemon is registered, it
    // is asked explicitly to deactivate, and its reply must be clean before it is unregistered.
    const bool askDaemon = !mayNeedRecovery() && registered();
    beginRequest(false);
    auto done = applyDesiredState({});
    bool answer = co_await base::OneShotSignal::wait(std::move(done));
    if (weak.expired()) co_return false;
    // The daemon is unregistered only once it confirmed that it holds nothing of ours.
    if (mayNeedRecovery()) answer = false;
    if (answer && askDaemon) {
        answer = isCleanLidReply(co_await sendLidRequest(KeepAwakeDaemonOperation::deactivate, revision_));
        if (weak.expired()) co_return false;
    }
    if (answer) {
        auto unregistered = co_await service_->unregisterDaemon();
        if (weak.expired()) co_return false;
        if (!unregistered) {
            const auto& error = unregistered.error();
            sentrel::keepAwakeLogger().error(
                "Could not unregister the closed-lid helper: {}",
                base::pub(error.failure ? std::string(sentrel::rawValue(*error.failure))
                                        : error.registration.description));
            answer = false;
        } else {
            service_->invalidateConnection();
            // The flag goes only after the daemon is unregistered; a failed attempt keeps it if
            // set, so recovery can continue.
            defaults_->remove(mayNeedRecoveryKey);
        }
    }
    // Cleared before updateMonitoring, which would otherwise find the reset still in progress and
    // cancel the timer.
    isResettingUserSettings_ = false;
    publish(isBusy_, false);
    updateMonitoring();
    co_return answer && defaults_->synchronize();
}

base::Awaitable<bool> KeepAwakeManager::applyRemoteConfiguration(std::int64_t version,
                                                                 KeepAwakeSetting setting, bool enabled,
                                                                 std::function<bool()> remoteAllowed) {
    // A busy user transition makes the phone's request fail at once instead of queueing. A
    // monitoring tick does not set busy, so the request overtakes it. An empty permission function
    // counts as a refusal.
    if (terminating_ || isResettingUserSettings_ || isBusy_ || version != 1 || !remoteAllowed ||
        !remoteAllowed()) {
        co_return false;
    }
    Request request{.intent = {true, false, false},
                    .source = Source::remote,
                    .setting = setting,
                    .value = enabled,
                    .remoteCheck = remoteAllowed};
    auto done = applyDesiredState(std::move(request));
    co_return co_await base::OneShotSignal::wait(std::move(done));
}

// Reports the published values as they stand, even in the middle of a transition, with failures as
// their raw text or absent. The version matches the one applyRemoteConfiguration accepts.
KeepAwakeControlSnapshot KeepAwakeManager::makeSnapshot() const {
    auto text = [](const std::optional<KeepAwakeFailure>& failure) -> std::optional<std::string> {
        if (!failure) return std::nullopt;
        return std::string(sentrel::rawValue(*failure));
    };
    return {.version = 1,
            .remoteControlEnabled = true,
            .enabled = isEnabled_,
            .lidClosed = keepAwakeWithLidClosed_,
            .automaticallyEnable = automaticallyEnable_,
            .state = state_,
            .lidState = lidState_,
            .busy = isBusy_,
            .failure = text(failure_),
            .lidFailure = text(lidFailure_)};
}

}  // namespace orvanta
