// The TV-remote service's lifecycle: the switches, permissions, sleep and network decide whether a
// runtime of the remote host runs; every runtime has its own generation, and the calls into the
// host go through one queue, one after the other.
#include "Orvantis/AppleTV/AppleTVRemoteService.hpp"

#include "Orvantis/Core/ConfigurationManager.hpp"

namespace orvanta {

AppleTVRemoteService::AppleTVRemoteService(Collaborators collaborators)
    : clock_(collaborators.clock),
      configuration_(collaborators.configuration),
      pointer_(collaborators.pointer),
      commands_(collaborators.commands),
      hasPermission_(std::move(collaborators.hasPermission)),
      makeServer_(std::move(collaborators.makeServer)),
      pathMonitor_(std::move(collaborators.pathMonitor)),
      monitorsEnvironment_(collaborators.monitorsEnvironment),
      presentPairing_(std::move(collaborators.presentPairing)),
      advertisedName_(std::move(collaborators.advertisedName)),
      localized_(std::move(collaborators.localized)),
      environmentTimer_(clock_) {
    // Seeded from the current configuration, so that start, which applies it again, bumps the mode
    // revision only if the mode has changed since.
    const auto& current = configuration_.configuration.get();
    enabled.set(current.appleTVRemote.enabled);
    mode.set(current.appleTVRemote.mode);
    globalEnabled_ = current.remoteControlEnabled;
    // This first host is never started; `start` reads the paired phones from it.
    server_ = makeServer_();
}

std::vector<base::Subscription> AppleTVRemoteService::observeMenuState(boost::asio::any_io_executor executor,
                                                                       std::function<void()> changed) {
    return observeEach(executor, std::move(changed), enabled, status, busy, pairing);
}

std::vector<base::Subscription> AppleTVRemoteService::observeSettings(boost::asio::any_io_executor executor,
                                                                      std::function<void()> changed) {
    return observeEach(executor, std::move(changed), enabled, mode, status, devices, sessions, busy,
                       errorMessage);
}

base::Subscription AppleTVRemoteService::observePairingWindow(
    boost::asio::any_io_executor executor,
    std::function<void(const std::optional<tarnwick::RemotePairingWindow>&)> observer) {
    return pairing.subscribe(std::move(executor), std::move(observer));
}

void AppleTVRemoteService::retry() {
    errorMessage.set(std::nullopt);
    // Forcing replaces a running runtime and gets past the failed status, which an unforced
    // reconcile leaves alone. A blocking reason still wins.
    reconcile(true);
}

// The pointer behind self_ is nulled first: a task may hold a lock on that cell, which keeps the
// cell alive but not the service. Callbacks therefore test both the lock and the pointer inside
// it.
AppleTVRemoteService::~AppleTVRemoteService() {
    *self_ = nullptr;
    if (pathMonitor_) pathMonitor_->cancel();
    eventTask_.cancel();
    audioRefreshTask_.cancel();
    for (auto& [id, clicks] : mediaClicks_) clicks.timer.cancel();
    for (const auto& weakSignal : queueSignals_) {
        if (auto signal = weakSignal.lock()) signal->finish(false);
    }
}

void AppleTVRemoteService::trackQueueSignal(const std::shared_ptr<base::OneShotSignal>& signal) {
    // Drops entries whose signal is already gone, so the list does not grow with each operation
    // queued.
    std::erase_if(queueSignals_, [](const auto& held) { return held.expired(); });
    queueSignals_.push_back(signal);
}

std::string AppleTVRemoteService::text(std::string_view key) const {
    return localized_ ? localized_(key) : std::string(key);
}

// Builds the queue as a chain: each step waits for its predecessor's signal and then finishes its
// own. operation_ is replaced before the coroutine is spawned, so steps follow the order of the
// calls: with A, B and C queued, B waits for A's signal and C for B's.
void AppleTVRemoteService::enqueueOperation(std::function<base::Awaitable<void>()> step) {
    auto previous = operation_;
    auto done = std::make_shared<base::OneShotSignal>();
    trackQueueSignal(done);
    operation_ = done;
    base::spawn(loop(), [previous, done, step = std::move(step)]() -> base::Awaitable<void> {
        if (previous) co_await base::OneShotSignal::wait(previous);
        co_await step();
        done->finish();
    });
}

void AppleTVRemoteService::start() {
    if (isStarted_) return;
    isStarted_ = true;
    auto weak = this->weak();
    subscription_ =
        configuration_.configuration.subscribe(loop().executor(), [weak](const AppConfiguration& value) {
            if (auto self = weak.lock(); self && *self) (*self)->applyConfiguration(value);
        });
    const auto generation = generation_;
    // The host is captured because server_ may be replaced before this step runs. A runtime
    // started or stopped in the meantime changes generation_, and the loaded result is then
    // dropped.
    enqueueOperation([weak, server = server_, generation]() -> base::Awaitable<void> {
        auto loaded = co_await server->controllers();
        auto self = weak.lock();
        if (!self || !*self || (*self)->generation_ != generation) co_return;
        if (loaded) {
            (*self)->devices.set(*loaded);
        } else {
            (*self)->errorMessage.set((*self)->text("appletv.error.storage"));
        }
    });
    if (monitorsEnvironment_ && pathMonitor_) {
        auto& loop = this->loop();
        pathMonitor_->start([weak, &loop](const platform::NetworkPath& path) {
            const bool available = !path.availableInterfaces.empty();
            // The service is touched only on the main loop. isStarted_ is tested there because
            // stop may have run between the post and its delivery.
            loop.post([weak, available] {
                if (auto self = weak.lock(); self && *self && (*self)->isStarted_) {
                    (*self)->networkAvailabilityChanged(available);
                }
            });
        });
    }
    // The subscription delivers on a later turn; the current value counts from now on.
    applyConfiguration(configuration_.configuration.get());
}

void AppleTVRemoteService::stop() {
    isStarted_ = false;
    environmentTimer_.cancel();
    if (pathMonitor_) pathMonitor_->cancel();
    subscription_.reset();
    stopRuntime(AppleTVRemoteStatus::disabled);
}

void AppleTVRemoteService::applyConfiguration(const AppConfiguration& value) {
    if (enabled.get() != value.appleTVRemote.enabled) enabled.set(value.appleTVRemote.enabled);
    globalEnabled_ = value.remoteControlEnabled;
    if (mode.get() != value.appleTVRemote.mode) {
        mode.set(value.appleTVRemote.mode);
        ++modeRevision_;
        // A gesture held under the old mode must not carry on in the new one, whoever owns it.
        pointer_.endNativeGesture(std::nullopt);
        rejectedTouches_.clear();
        // Mode and revision are copied when queued, so a later change cannot alter this step. A
        // running host gets the new mode without a restart, as the unforced reconcile below leaves
        // it running.
        enqueueOperation(
            [server = server_, mode = mode.get(), revision = modeRevision_]() -> base::Awaitable<void> {
                co_await server->setTrackpadMode(mode, revision);
            });
    }
    reconcile(false);
}

// The first match becomes the published status, so the order is a priority: switched off while
// asleep reports disabled, not sleeping. Without a permission callback, permission counts as
// granted.
std::optional<AppleTVRemoteStatus> AppleTVRemoteService::blockingReason() const {
    if (!enabled.get()) return AppleTVRemoteStatus::disabled;
    if (!globalEnabled_) return AppleTVRemoteStatus::remoteDisabled;
    if (hasPermission_ && !hasPermission_()) return AppleTVRemoteStatus::permission;
    if (sleeping_) return AppleTVRemoteStatus::sleeping;
    if (!networkAvailable_) return AppleTVRemoteStatus::network;
    return std::nullopt;
}

bool AppleTVRemoteService::isOperational() const {
    // Read directly from the configuration because enabled and globalEnabled_ follow it through a
    // subscription that delivers on a later turn. A switch just turned off counts here at once.
    const auto& current = configuration_.configuration.get();
    return isStarted_ && running_ && !blockingReason() && current.appleTVRemote.enabled &&
           current.remoteControlEnabled;
}

void AppleTVRemoteService::reconcile(bool force) {
    updateEnvironmentTimer();
    if (!isStarted_) return;
    if (auto reason = blockingReason()) {
        // Stops once per reason: the next timer tick finds running_ false and the same status, and
        // does nothing. A changed reason goes through stopRuntime again, which publishes it.
        if (running_ || status.get() != *reason) stopRuntime(*reason);
        return;
    }
    if (running_ && !force) return;
    // A failure stays until something forces a start; otherwise the environment timer would retry
    // on every tick.
    if (!force && status.get() == AppleTVRemoteStatus::failed) return;
    startRuntime();
}

void AppleTVRemoteService::startRuntime() {
    // Must come before the lines below: it stops the host still held in server_, queues the wait
    // for that stop ahead of the new start, and sets the generation that the new runtime captures.
    stopRuntime(AppleTVRemoteStatus::starting);
    const auto generation = generation_;
    server_ = makeServer_();
    running_ = true;
    auto weak = this->weak();
    auto server = server_;
    eventTask_ =
        base::spawn(loop(), [this, server, generation]() { return consumeEvents(server, generation); });
    enqueueOperation([weak, server, generation, name = advertisedName_, mode = mode.get(),
                      revision = modeRevision_]() -> base::Awaitable<void> {
        {
            // The runtime may have been stopped or replaced while this step waited in the queue;
            // its host is then not started at all.
            auto self = weak.lock();
            if (!self || !*self || (*self)->generation_ != generation || !(*self)->running_) co_return;
        }
        auto started = co_await server->start(name, mode, revision);
        auto self = weak.lock();
        // Checked again after the wait: a late failure of an older host must not stop the runtime
        // that has replaced it.
        if (!started && self && *self && (*self)->generation_ == generation) {
            (*self)->stopRuntime(AppleTVRemoteStatus::failed);
        }
    });
}

base::Awaitable<void> AppleTVRemoteService::consumeEvents(
    std::shared_ptr<tarnwick::AppleTVRemoteServing> server, base::Uuid generation) {
    auto weak = this->weak();
    auto stream = server->events();
    for (;;) {
        auto event = co_await stream->next();
        auto self = weak.lock();
        if (!self || !*self || (*self)->generation_ != generation) co_return;
        // A stream that ends while its generation is still current counts as a failure. After a
        // deliberate stop the generation differs, and the loop has already returned above.
        if (!event) {
            (*self)->stopRuntime(AppleTVRemoteStatus::failed);
            co_return;
        }
        (*self)->handleEvent(*event, generation);
    }
}

void AppleTVRemoteService::stopRuntime(AppleTVRemoteStatus reason) {
    logger_.notice("Runtime stopped reason={}", base::pub(rawValue(reason)));
    // A new generation disowns whatever the old runtime left in flight: its event loop, a queued
    // start and a late start result each compare their captured value and give up.
    generation_ = base::Uuid::random();
    running_ = false;
    eventTask_.cancel();
    eventTask_ = {};
    pairing.set(std::nullopt);
    busy.set(false);
    pairingOperationID_ = base::Uuid::random();
    pairingPresentationAllowed_ = false;
    openingPairing_ = false;
    resetRemoteInputs();
    audioRefreshTask_.cancel();
    audioRefreshTask_ = {};
    ++audioReadRevision_;
    commands_.cancelSystemActions();
    status.set(reason);
    // The stop begins at once; every step queued later waits for it.
    auto stopped = std::make_shared<base::OneShotSignal>();
    trackQueueSignal(stopped);
    // Spawned outside the queue, so the stop need not wait for steps already queued, such as a
    // start that has not returned. The host is captured because startRuntime replaces server_
    // right afterwards.
    base::spawn(loop(), [server = server_, stopped]() -> base::Awaitable<void> {
        co_await server->stop();
        stopped->finish();
    });
    enqueueOperation([stopped]() -> base::Awaitable<void> { co_await base::OneShotSignal::wait(stopped); });
}

// A return of the network forces a fresh start, even over a running runtime. A repeated
// "available" forces one only after a failure, so further reports do not disturb a working host. A
// loss never forces: reconcile then finds network as a blocking reason, unless an earlier one
// applies.
void AppleTVRemoteService::networkAvailabilityChanged(bool available) {
    bool force = false;
    if (networkAvailable_ != available) {
        logger_.notice("Network availability changed available={}", available);
        force = available;
    } else if (available) {
        force = status.get() == AppleTVRemoteStatus::failed;
    }
    networkAvailable_ = available;
    reconcile(force);
}

void AppleTVRemoteService::updateEnvironmentTimer() {
    if (monitorsEnvironment_ && isStarted_ && enabled.get() && globalEnabled_ && !sleeping_) {
        // A pending tick keeps its due time, so frequent reconciles cannot keep pushing it back.
        if (environmentTimer_.isPending()) return;
        auto weak = this->weak();
        // Each tick calls reconcile, which comes back here and schedules the next. This polling is
        // how a changed permission gets noticed, since hasPermission_ is only asked. During sleep
        // the timer is off, so waking needs a reconcile call after setSleeping(false).
        environmentTimer_.schedule(environmentInterval, [weak] {
            if (auto self = weak.lock(); self && *self) (*self)->reconcile(false);
        });
        return;
    }
    environmentTimer_.cancel();
}

}  // namespace orvanta
