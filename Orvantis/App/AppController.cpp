/*
 * Creates the app's services, connects them and takes them through start, sleep, wake, pairing
 * reset and shutdown. initialize has to come first, because later steps reach the services through
 * present, which aborts when one is missing. Changes of connection, pairing, configuration and
 * sleep arrive as subscriptions on the time source's loop. Callbacks that could fire after the
 * controller is gone carry a weak lifetime token beside the plain pointer and test it before using
 * a member.
 */
#include "Orvantis/App/AppController.hpp"

#include <cstdlib>

namespace orvanta {

namespace {

// A service missing after set-up is a broken invariant, not a state to cope with.
template <typename T>
T& present(const std::unique_ptr<T>& service) {
    if (!service) std::abort();
    return *service;
}

}  // namespace

AppController::AppController(AppServiceFactory& factory, platform::SystemSleepMonitor& sleepMonitor,
                             base::ControlTimeSource& timeSource)
    : factory_(factory), sleepMonitor_(sleepMonitor), timeSource_(timeSource) {}

AppController::~AppController() {
    // The server calls its consumers through plain pointers; they go with this controller.
    if (communicationManager_) communicationManager_->disconnectInbound();
    // The recovery coroutine holds a plain pointer to this controller, so it is cancelled here in
    // addition to the lifetime check it makes after waiting.
    wakeRecoveryTask_.cancel();
}

void AppController::initialize() {
    // The bindings subscribe to services, so those are created first. The stored configuration is
    // loaded in syncBluetoothConfiguration, after the subscriptions exist and before the remote
    // service and the phone server start.
    setupServices();
    setupBindings();
    observeSystemSleep();
    syncBluetoothConfiguration();
    present(appleTVRemoteService_).start();
    if (present(pairingManager_).ensureTrustSchemaReady()) {
        present(communicationManager_).startServer();
    } else {
        log_.error("trust store not ready; the phone server stays stopped");
    }
}

void AppController::setupServices() {
    const Weak weak = lifetime_;
    // The order of creation follows the dependencies: each factory call that takes a reference
    // needs that service to exist already. Moving one up would dereference an empty pointer.
    configurationManager_ = factory_.makeConfigurationManager();
    pairingManager_ = factory_.makePairingManager();
    communicationManager_ = factory_.makeCommunicationManager(*pairingManager_);
    pairingManager_->onControlCredentialSetChanged = [weak, this] {
        if (!weak.expired()) present(communicationManager_).noteCredentialSetChanged();
    };
    pairingBootstrapSessionCoordinator_ = factory_.makePairingBootstrapSessionCoordinator(
        *pairingManager_, communicationManager_->pairingService());
    keepAwakeManager_ = factory_.makeKeepAwakeManager();
    keepAwakeManager_->start();
    keepAwakeCommandHandler_ = std::make_unique<KeepAwakeCommandHandler>(
        *keepAwakeManager_, [weak, this] { return !weak.expired() && remoteControlEnabled(); });
    // The command controller calls this later, perhaps during teardown, so the token goes along
    // and is tested before the pointer is used.
    commandController_ = factory_.makeCommandController(
        [weak, this] { return prepareKeepAwakeForSleep(weak, this); }, *keepAwakeCommandHandler_);
    pointerController_ = factory_.makePointerController();
    voiceInputController_ = factory_.makeVoiceInputController();
    bluetoothWakeManager_ = factory_.makeBluetoothWakeManager();
    appleTVRemoteService_ =
        factory_.makeAppleTVRemoteService(*configurationManager_, *pointerController_, *commandController_);

    // The pipeline is given references to the services above, so it comes after them. Inbound
    // traffic is connected only once both the pipeline and the motion gate exist.
    pipeline_ = InboundCommandPipeline::create(
        *pairingManager_,
        CommandRouter::Owners{
            .pairedDevices = *pairingManager_,
            .channel = *communicationManager_,
            .voice = *voiceInputController_,
            .pointer = *pointerController_,
            .commands = *commandController_,
            .mediaSessions = [this]() -> MediaCommandHandling& {
                // Looked up at each call rather than bound now, unlike the owners passed as
                // references.
                return present(commandController_).mediaSessions();
            },
            .permissions = commandController_->permissions(),
            .nowPlaying = commandController_->nowPlayingCache(),
            .remoteControlEnabled = [weak, this] { return !weak.expired() && remoteControlEnabled(); },
        },
        timeSource_);
    pointerMotionGate_ = std::make_unique<PointerMotionGate>(*pointerController_, *configurationManager_);
    communicationManager_->connectInbound(*pipeline_, *pointerMotionGate_);
    // Only what the ended connection held is released: its media keys, pointer use and voice
    // sessions. Passing the connection's id leaves the input of other phones alone.
    communicationManager_->setConnectionEndedHandler([weak, this](const InboundCommandContext& context) {
        if (weak.expired()) return;
        present(commandController_).mediaKeyHold().releaseConnection(context.connectionID);
        present(pointerController_).connectionEnded(context.connectionID);
        present(voiceInputController_).endSessions(context.connectionID);
    });
    pointerController_->onSessionEnded = [weak, this](std::uint64_t sessionID) {
        if (!weak.expired()) present(communicationManager_).removePointerUDPReceiver(sessionID);
    };

    // Clearing user data reaches every service that keeps some.
    configurationManager_->setUserDataServices(UserDataServices{
        .bluetooth = bluetoothWakeManager_.get(),
        .unlockPassword = &bluetoothWakeManager_->passwordManager(),
        .pairingSession = pairingBootstrapSessionCoordinator_.get(),
        .connections = communicationManager_.get(),
        .pairingTrust = pairingManager_.get(),
        .youkuPlaybackLog = &factory_.youkuPlaybackAccess(),
        .keepAwake = keepAwakeManager_.get(),
        .remoteControllers = appleTVRemoteService_.get(),
    });
}

void AppController::setupBindings() {
    const Weak weak = lifetime_;
    auto executor = timeSource_.loop().executor();
    auto& communication = present(communicationManager_);
    cancellables_.push_back(
        communication.connectionState().subscribe(executor, [weak, this](ConnectionState state) {
            if (!weak.expired()) applyConnectionState(state);
        }));
    cancellables_.push_back(communication.connectedPeerName().subscribe(
        executor, [weak, this](const std::optional<std::string>& name) {
            if (!weak.expired()) currentDeviceName.update(name);
        }));
    cancellables_.push_back(present(pairingManager_).isPaired.subscribe(executor, [weak, this](bool paired) {
        if (!weak.expired()) isPaired = paired;
    }));
    // Without such devices the pointer is null and the consent keeps the value it had. Otherwise
    // the current value is read first and the subscription carries later changes.
    if (auto* devices = factory_.remoteDesktopDevices()) {
        // The tray says what remote input still lacks where the desktop asks for consent.
        remoteInputConsent = devices->consent();
        cancellables_.push_back(
            devices->observeConsent(executor, [weak, this](platform::RemoteInputConsent consent) {
                if (!weak.expired()) remoteInputConsent = consent;
            }));
    }
    cancellables_.push_back(
        present(configurationManager_)
            .configuration.subscribe(executor, [weak, this](const AppConfiguration& configuration) {
                if (weak.expired()) return;
                // Only a change of the switch counts, not every save.
                if (appliedRemoteControlEnabled_ == configuration.remoteControlEnabled) return;
                // Remembered before it is applied, so a configuration change caused by ending the
                // sessions is not taken for another turn of the switch.
                appliedRemoteControlEnabled_ = configuration.remoteControlEnabled;
                applyRemoteControlEnabled(configuration.remoteControlEnabled);
            }));
}

void AppController::observeSystemSleep() {
    const Weak weak = lifetime_;
    cancellables_.push_back(
        sleepMonitor_.observe(timeSource_.loop().executor(), [weak, this](platform::SystemSleepEvent event) {
            if (weak.expired()) return;
            if (event == platform::SystemSleepEvent::willSleep) {
                handleSystemWillSleep();
            } else {
                handleSystemDidWake();
            }
        }));
}

void AppController::syncBluetoothConfiguration() {
    auto& configuration = present(configurationManager_);
    auto& bluetooth = present(bluetoothWakeManager_);
    configuration.load();
    const auto stored = configuration.configuration.get().bluetoothWake;
    bluetooth.applyBluetoothConfiguration(stored);
    const bool alreadyMarkedWhileDisabled =
        stored.deviceReselectionRequired.value_or(false) && !stored.enabled;
    // Writes back only when the device must be chosen again and that is not yet on record with the
    // feature off. A stored mark of true with enabled false returns here without a save; true with
    // enabled true goes on if needsDeviceReselection agrees. An absent mark counts as false.
    if (!stored.needsDeviceReselection() || alreadyMarkedWhileDisabled) return;
    auto updated = configuration.configuration.get();
    updated.bluetoothWake = bluetooth.makeConfiguration();
    configuration.configuration = updated;
    configuration.save();
}

bool AppController::remoteControlEnabled() const {
    return present(configurationManager_).configuration.get().remoteControlEnabled;
}

void AppController::endRemoteSessions() {
    present(commandController_).mediaKeyHold().release();
    present(pointerController_).connectionEnded(std::nullopt);
    present(voiceInputController_).endSessions(std::nullopt);
}

void AppController::applyConnectionState(ConnectionState state) {
    connectionState.update(state);
    // The new state is published before the sessions end. Other states leave running sessions
    // untouched.
    if (state == ConnectionState::disconnected) endRemoteSessions();
}

void AppController::applyRemoteControlEnabled(bool enabled) {
    // Turning the switch on needs no action here, since the pipeline and the keep-awake handler
    // ask remoteControlEnabled through their callbacks.
    if (!enabled) endRemoteSessions();
}

void AppController::stopRemoteSessions() {
    present(commandController_).mediaKeyHold().release();
    present(voiceInputController_).endSessions(std::nullopt);
    present(communicationManager_).stop(true);
}

void AppController::resetPairing(std::function<void(PairingResetResult)> completion) {
    auto& pairing = present(pairingManager_);
    present(pairingBootstrapSessionCoordinator_).resetSession(PairingBootstrapSessionState::idle());
    // Marked unready before the wipe, so the store does not pass for usable while its pairings are
    // being removed.
    pairing.isTrustSchemaReady = false;
    // A failure is only logged and the reset carries on, because the restart step settles the
    // result that is reported.
    if (!pairing.resetAllPairings()) log_.error("resetting all pairings failed");
    stopRemoteSessions();
    const Weak weak = lifetime_;
    timeSource_.loop().callAfter(restartDelayAfterReset, [weak, this, completion = std::move(completion)] {
        // The token alone is not enough: after shutdown the controller can still exist, and the
        // delayed restart would bring its services back up. In either case the completion is not
        // called.
        if (!weak.expired() && !isShutDown_) restartServicesAfterReset(completion);
    });
}

void AppController::restartServicesAfterReset(const std::function<void(PairingResetResult)>& completion) {
    present(appleTVRemoteService_).start();
    // A reset that failed half way left the trust store unusable; making it ready again finishes
    // the wipe, so only this answer says whether every pairing is gone.
    const bool ready = present(pairingManager_).ensureTrustSchemaReady();
    if (ready) {
        present(communicationManager_).startServer();
    } else {
        log_.error("trust store not ready after a reset; the phone server stays stopped");
    }
    if (!completion) return;
    if (ready) {
        completion({});
    } else {
        completion(std::unexpected(PairingResetError::trustStoreNotCleared));
    }
}

PairingHub AppController::pairingHub() {
    // The hub borrows pointers to this controller's members, so it must not outlive the
    // controller. Before set-up the device list is null.
    auto* manager = pairingManager();
    return PairingHub{
        .isPaired = &isPaired,
        .connectionState = &connectionState,
        .currentDeviceName = &currentDeviceName,
        .pairedDevices = manager ? &manager->pairedDevices : nullptr,
        .coordinator = pairingBootstrapSessionCoordinator(),
        .removePairedDevice = [this](const PairedDevice& device) { removePairedDevice(device); },
    };
}

void AppController::removePairedDevice(const PairedDevice& device) {
    // The pairing is removed before the connection is dropped; the other way round, the phone
    // could reconnect while still paired.
    present(pairingManager_).removePairedDevice(device.deviceId);
    present(communicationManager_).disconnectDevices({device.deviceId});
}

void AppController::handleSystemWillSleep() {
    auto& keepAwake = present(keepAwakeManager_);
    // Read before suspendForSystemSleep, which may change the state being tested. The resume mark
    // is set only for a lid-closed sleep with keep-awake wanted, active and allowed with the lid
    // closed.
    if (factory_.lastSleepWasClamshell() && keepAwake.desiredEnabled() && keepAwake.isEnabled() &&
        keepAwake.keepAwakeWithLidClosed()) {
        keepAwake.setResumeAfterClamshellSleep(true);
    }
    keepAwake.suspendForSystemSleep();
    auto& appleTV = present(appleTVRemoteService_);
    appleTV.setSleeping(true);
    appleTV.reconcile(false);
    endRemoteSessions();
    // A recovery left from an earlier wake must not start the phone server again while the system
    // is going to sleep.
    wakeRecoveryTask_.cancel();
    wakeRecoveryTask_ = {};
    // The system waits for us (a delay inhibitor) until the phones were told and dropped, or
    // until the limit: a stuck teardown must not keep the computer awake.
    const Weak weak = lifetime_;
    auto allowSleep = [weak, this] {
        if (weak.expired()) return;
        sleepTeardownLimitTask_.cancel();
        sleepTeardownLimitTask_ = {};
        sleepMonitor_.allowSleep();
    };
    sleepTeardownLimitTask_.cancel();
    auto& timeSource = timeSource_;
    // The limit starts before the teardown, so even a teardown that finishes at once finds a task
    // to cancel.
    sleepTeardownLimitTask_ =
        base::spawn(timeSource.loop(), [weak, this, &timeSource]() -> base::Awaitable<void> {
            // A cancelled wait returns false and ends the task, so sleep is not allowed a second
            // time after the teardown has finished.
            if (!co_await timeSource.sleep(sleepTeardownLimitSeconds) || weak.expired()) co_return;
            log_.info("the phones' sleep teardown did not finish in time; sleep goes on");
            sleepMonitor_.allowSleep();
        });
    present(communicationManager_).prepareForSystemSleep(allowSleep);
}

void AppController::handleSystemDidWake() {
    // If the system wakes before the teardown ended, the old limit must not run out and allow
    // sleep now.
    sleepTeardownLimitTask_.cancel();
    sleepTeardownLimitTask_ = {};
    present(keepAwakeManager_).resumeAfterWake();
    auto& appleTV = present(appleTVRemoteService_);
    appleTV.setSleeping(false);
    appleTV.reconcile(true);
    // A second wake event replaces the running recovery, so two of them do not work side by side.
    wakeRecoveryTask_.cancel();
    wakeRecoveryTask_ = base::spawn(timeSource_.loop(), recoverAfterWake(lifetime_, this));
}

base::Awaitable<void> AppController::recoverAfterWake(Weak lifetime, AppController* self) {
    // A recovery cancelled before it ran (a sleep or termination came first) starts nothing.
    if (co_await base::isCancelled()) co_return;
    const bool ready = co_await present(self->communicationManager_).start();
    // The controller may have been destroyed while the server was starting, so the token is tested
    // before self is touched again.
    if (lifetime.expired() || co_await base::isCancelled()) co_return;
    // The proximity feature recovers whether or not the server came back.
    if (!ready) self->log_.info("phone server not ready after wake");
    present(self->bluetoothWakeManager_).recoverAfterSystemWake();
    // Reached only by a recovery that was not cancelled. After a cancellation the member may
    // already hold the next one, which must stay.
    self->wakeRecoveryTask_ = {};
}

base::Awaitable<bool> AppController::prepareKeepAwakeForSleep(Weak lifetime, AppController* self) {
    // The token is tested first, because self may only be followed while the controller lives.
    if (lifetime.expired() || !self->keepAwakeManager_) co_return false;
    co_return co_await self->keepAwakeManager_->prepareForSleepCommand();
}

void AppController::shutdown() {
    // Set first, so a restart still waiting after a pairing reset finds it and does nothing.
    isShutDown_ = true;
    // Commands are cut off at the source before the services they would reach are stopped.
    present(communicationManager_).disconnectInbound();
    present(keepAwakeManager_).stop();
    wakeRecoveryTask_.cancel();
    wakeRecoveryTask_ = {};
    present(pairingBootstrapSessionCoordinator_).resetSession(PairingBootstrapSessionState::idle());
    present(appleTVRemoteService_).stop();
    present(pointerController_).cleanup();
    auto& voice = present(voiceInputController_);
    voice.stopWatchdog();
    voice.endSessions(std::nullopt);
    if (pipeline_) pipeline_->shutdown();
    stopRemoteSessions();
    // The subscriptions go last, so they stay in place while the services above are being stopped.
    cancellables_.clear();
}

}  // namespace orvanta
