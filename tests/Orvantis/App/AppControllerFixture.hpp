/*
 * Runs a real AppController against services that mostly just record calls, so tests can check
 * what it does and in which order. The controller asks RecordingServiceFactory for its services;
 * the factory hands over ownership but keeps plain pointers to some of them, through which tests
 * set answers and inspect state. The doubles append to one CallLog owned by AppControllerFixture,
 * and time comes from its virtual loop. A test normally calls launch first, acts on the controller
 * or a double, and then reads the log with take.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Base/OneShotSignal.hpp"
#include "Orvantis/App/AppController.hpp"
#include "Orvantis/Fakes/FakePairingService.hpp"
#include "Orvantis/Fakes/RecordingQRCodeRenderer.hpp"
#include "Orvantis/Pairing/DeviceControlCredentialStore.hpp"
#include "Platform/Simulated/MemoryKeychain.hpp"
#include "Platform/Simulated/SimulatedLoginItemService.hpp"
#include "Platform/Simulated/SimulatedPermissions.hpp"
#include "Platform/Simulated/SimulatedSystemSleepMonitor.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/VirtualLoop.hpp"

namespace apptest {

using namespace orvanta;

// Every recording service writes what was done to it into one shared log, so a test sees the
// order across services.
using CallLog = std::vector<std::string>;

// No connection is written as "all", so ending everything logs "pointer.connectionEnded(all)",
// while a single connection shows its UUID in lower case.
inline std::string describe(const std::optional<base::Uuid>& connection) {
    return connection ? connection->lowerText() : "all";
}

// Stands in for the network side. Tests play the remote device by calling the receivers and the
// handler that were stored here, and set the public fields to choose how start behaves.
class RecordingCommunication final : public CommunicationManaging {
public:
    RecordingCommunication(CallLog& log, base::MainLoop& loop) : log_(log), loop_(loop), pairing(loop) {}

    // Only the addresses are kept and nothing is logged. Both pointers are null before this call
    // and again after disconnectInbound, so a test must not deliver input outside that span.
    void connectInbound(InboundCommandReceiving& commands, MotionPacketReceiving& motion) override {
        commandReceiver = &commands;
        motionReceiver = &motion;
    }
    void disconnectInbound() override {
        log_.push_back("communication.disconnectInbound");
        commandReceiver = nullptr;
        motionReceiver = nullptr;
    }
    void setConnectionEndedHandler(ConnectionEndedHandler handler) override {
        connectionEndedHandler = std::move(handler);
    }
    base::Published<ConnectionState>& connectionState() override { return state; }
    base::Published<std::optional<std::string>>& connectedPeerName() override { return peerName; }

    // The log entry comes before the wait, so it shows that a start began, not that it succeeded.
    // startSucceeds is read after startDelay has passed on the loop, which lets a test change the
    // outcome while the start is pending.
    base::Awaitable<bool> start() override {
        log_.push_back("communication.start");
        co_await base::sleepFor(loop_, startDelay);
        co_return startSucceeds;
    }
    void stop(bool cancellingRestart) override {
        log_.push_back(cancellingRestart ? "communication.stop(cancellingRestart)" : "communication.stop");
    }
    // The callback is held instead of run, so teardown stays unfinished until the test calls
    // sleepTeardownDone. A second call replaces a callback still waiting.
    void prepareForSystemSleep(std::function<void()> whenDone) override {
        log_.push_back("communication.prepareForSystemSleep");
        sleepTeardownDone = std::move(whenDone);
    }
    std::function<void()> sleepTeardownDone;
    void removePointerUDPReceiver(std::uint64_t sessionID) override {
        log_.push_back("communication.removePointerUDPReceiver(" + std::to_string(sessionID) + ")");
    }
    void startServer() override { log_.push_back("communication.startServer"); }
    // Writes one entry per device in the set's sorted order, so {"b", "a"} logs a and then b. An
    // empty set leaves no trace in the log.
    void disconnectDevices(const std::set<std::string>& deviceIDs) override {
        for (const auto& id : deviceIDs) log_.push_back("communication.disconnect(" + id + ")");
    }
    void noteCredentialSetChanged() override { log_.push_back("communication.noteCredentialSetChanged"); }
    void disconnectAll() override { log_.push_back("communication.disconnectAll"); }
    PairingServiceControlling& pairingService() override { return pairing; }

    // Results go to sent and not to the shared log, so their order relative to other services'
    // calls can't be read from it. The connection and the last argument are dropped.
    bool sendResult(const CommandResult& result, const base::Uuid&, std::string_view) override {
        sent.push_back(result);
        return true;
    }
    bool hasReadyConnection(const InboundCommandContext&) const override { return true; }
    // Answers before returning and without parameters, so the caller's callback runs inside its
    // own call and takes the path for no realtime transport.
    void startPointerRealtimeTransport(
        std::uint64_t, const InboundCommandContext&,
        std::function<void(std::optional<PointerSessionParameters>)> done) override {
        done(std::nullopt);
    }

    InboundCommandReceiving* commandReceiver = nullptr;
    MotionPacketReceiving* motionReceiver = nullptr;
    ConnectionEndedHandler connectionEndedHandler;
    base::Published<ConnectionState> state{ConnectionState::disconnected};
    base::Published<std::optional<std::string>> peerName;
    double startDelay = 1;
    bool startSucceeds = true;
    std::vector<CommandResult> sent;

private:
    CallLog& log_;
    base::MainLoop& loop_;
    ::fakes::FakePairingService pairing;
};

// start, stop and the sleep calls only log; they leave wanted and enabled alone. A test that needs
// keep-awake to appear active must set those fields itself.
class RecordingKeepAwake final : public KeepAwakeManaging {
public:
    explicit RecordingKeepAwake(CallLog& log) : log_(log) {}

    bool desiredEnabled() const override { return wanted; }
    bool isEnabled() const override { return enabled; }
    bool keepAwakeWithLidClosed() const override { return lidClosedMode; }
    bool resumeAfterClamshellSleep() const override { return resume; }
    void setResumeAfterClamshellSleep(bool value) override { resume = value; }
    void start() override { log_.push_back("keepAwake.start"); }
    void stop() override { log_.push_back("keepAwake.stop"); }
    // Logged before the gate is checked, so the entry appears even while the shutdown is held up.
    // The gate is looked at once, so it must be set before shutdown runs; with none set, the
    // shutdown finishes without waiting.
    base::Awaitable<void> shutdown() override {
        log_.push_back("keepAwake.shutdown");
        if (shutdownGate) co_await base::OneShotSignal::wait(shutdownGate);
    }
    // Leaves no log entry; the answer is whatever preparesForSleep holds when the coroutine body
    // runs.
    base::Awaitable<bool> prepareForSleepCommand() override { co_return preparesForSleep; }
    void suspendForSystemSleep() override { log_.push_back("keepAwake.suspendForSystemSleep"); }
    void resumeAfterWake() override { log_.push_back("keepAwake.resumeAfterWake"); }
    base::Awaitable<bool> resetUserSettings() override { co_return true; }

    bool wanted = false;
    bool enabled = false;
    bool lidClosedMode = false;
    bool resume = false;
    bool preparesForSleep = true;
    // While set and not finished, a shutdown waits for it.
    std::shared_ptr<base::OneShotSignal> shutdownGate;

private:
    CallLog& log_;
};

// Plays the command controller and also the media, key-hold and cache objects it gives out, by
// returning itself. Those references are therefore valid only as long as this object.
class RecordingCommands final : public CommandControlling,
                                public MediaCommandHandling,
                                public MediaKeyHoldReleasing,
                                public NowPlayingCacheInvalidating {
public:
    using Authorization = CommandControlling::Authorization;
    using Completion = CommandControlling::Completion;

    RecordingCommands(CallLog& log, std::function<base::Awaitable<bool>()> prepare,
                      KeepAwakeCommandHandler& keepAwake)
        : prepareKeepAwakeForSleep(std::move(prepare)), keepAwakeHandler(keepAwake), log_(log) {}

    void executeKeepAwake(const CommandMessage& command, const InboundCommandContext&,
                          Authorization isAuthorized, Completion completion) override {
        record(command, std::move(isAuthorized), completion);
    }
    void handleMediaCommand(const CommandMessage& command, const base::Uuid&, Authorization isAuthorized,
                            double, Completion completion) override {
        record(command, std::move(isAuthorized), completion);
    }
    void executeSystemAction(const CommandMessage& command, const InboundCommandContext&,
                             Authorization isAuthorized, Completion completion) override {
        record(command, std::move(isAuthorized), completion);
    }
    // Shared end of the three command entry points, so the action "play" logs
    // "commands.execute(play)" whichever one it came through. The authorization check is stored
    // without being called, letting a test evaluate it later, for instance after permission was
    // withdrawn. The completion runs last and before the return, so a callback already finds the
    // log entry and the check in place, and it receives a failure with the text "recorded".
    void record(const CommandMessage& command, Authorization isAuthorized, const Completion& completion) {
        log_.push_back("commands.execute(" + command.action + ")");
        authorizations.push_back(std::move(isAuthorized));
        completion(CommandResult::failure(command, 0, "recorded"));
    }
    MediaCommandHandling& mediaSessions() override { return *this; }
    const PermissionHelper& permissions() const override { return permissionHelper_; }
    MediaKeyHoldReleasing& mediaKeyHold() override { return *this; }
    NowPlayingCacheInvalidating& nowPlayingCache() override { return *this; }
    void release() override { log_.push_back("mediaKeyHold.release"); }
    void releaseConnection(const base::Uuid& connectionID) override {
        log_.push_back("mediaKeyHold.releaseConnection(" + connectionID.lowerText() + ")");
    }
    void invalidateNowPlaying() override {}

    // Public so that a test can run the callback that was passed in at creation and see what it
    // does to the keep-awake service.
    std::function<base::Awaitable<bool>()> prepareKeepAwakeForSleep;
    KeepAwakeCommandHandler& keepAwakeHandler;
    std::vector<std::function<bool()>> authorizations;

private:
    CallLog& log_;
    // Must stay above permissionHelper_, which is constructed from it; members are initialised in
    // declaration order.
    platform::SimulatedPermissions grantedPermissions_;
    PermissionHelper permissionHelper_{grantedPermissions_};
};

// Claims no message and reports no active session, so commands pass on to the other handlers while
// endings, motion and cleanup are logged.
class RecordingPointer final : public PointerControlling {
public:
    explicit RecordingPointer(CallLog& log) : log_(log) {}

    PointerMessageDisposition handleMessage(const CommandMessage&, const InboundCommandContext&,
                                            bool) override {
        return PointerMessageDisposition::notPointer();
    }
    std::optional<std::uint64_t> activeSessionIDForConnection(const base::Uuid&) const override {
        return std::nullopt;
    }
    bool bindRealtimeToken(const base::Uuid&, std::string_view) override { return false; }
    void connectionEnded(const std::optional<base::Uuid>& connectionID) override {
        log_.push_back("pointer.connectionEnded(" + describe(connectionID) + ")");
    }
    // Records the packet's size and not its content: 12 bytes with remote control enabled become
    // "pointer.motion(12,on)". Packets are logged in the off state too, so a test can see which
    // flag was passed.
    void handleMotionPacket(std::span<const std::uint8_t> packet, const InboundCommandContext&,
                            bool remoteControlEnabled) override {
        log_.push_back("pointer.motion(" + std::to_string(packet.size()) + "," +
                       (remoteControlEnabled ? "on" : "off") + ")");
    }
    void cleanup() override { log_.push_back("pointer.cleanup"); }

private:
    CallLog& log_;
};

// The factory keeps no pointer to this double, so tests see it through the log alone. Commands are
// declined without calling their completion.
class RecordingVoice final : public VoiceInputControlling {
public:
    explicit RecordingVoice(CallLog& log) : log_(log) {}

    bool handleCommand(const CommandMessage&, const InboundCommandContext&, bool,
                       std::function<void(CommandResult)>) override {
        return false;
    }
    void endSessions(const std::optional<base::Uuid>& connectionID) override {
        log_.push_back("voice.endSessions(" + describe(connectionID) + ")");
    }
    void stopWatchdog() override { log_.push_back("voice.stopWatchdog"); }

private:
    CallLog& log_;
};

// Acts as its own password eraser, and deleting the password reports success without a log entry.
class RecordingBluetooth final : public BluetoothWakeManaging, public UnlockPasswordEraser {
public:
    explicit RecordingBluetooth(CallLog& log) : log_(log) {}

    // Keeps the configuration in applied but does not copy it to live, so makeConfiguration still
    // returns the old values afterwards. The false result is fixed.
    bool applyBluetoothConfiguration(const BluetoothWakeConfiguration& configuration) override {
        log_.push_back("bluetooth.apply");
        applied.push_back(configuration);
        return false;
    }
    BluetoothWakeConfiguration makeConfiguration() const override { return live; }
    void recoverAfterSystemWake() override { log_.push_back("bluetooth.recoverAfterSystemWake"); }
    UnlockPasswordEraser& passwordManager() override { return *this; }
    bool deletePassword() override { return true; }
    bool isEnabled() const override { return live.enabled; }
    // Changes live without logging, so check isEnabled or live for the effect, not the call log.
    void setEnabled(bool enabled) override { live.enabled = enabled; }

    std::vector<BluetoothWakeConfiguration> applied;
    BluetoothWakeConfiguration live;

private:
    CallLog& log_;
};

class RecordingAppleTV final : public AppleTVRemoteServing {
public:
    explicit RecordingAppleTV(CallLog& log) : log_(log) {}

    void start() override { log_.push_back("appleTV.start"); }
    void stop() override { log_.push_back("appleTV.stop"); }
    // The forced form gets its own text, so a test can tell "appleTV.reconcile(force)" from a
    // plain reconcile.
    void reconcile(bool force) override {
        log_.push_back(force ? "appleTV.reconcile(force)" : "appleTV.reconcile");
    }
    void setSleeping(bool sleeping) override {
        log_.push_back(sleeping ? "appleTV.sleeping" : "appleTV.awake");
    }
    base::Awaitable<bool> clearAllControllers() override { co_return true; }

private:
    CallLog& log_;
};

class RecordingPlaybackLog final : public PlaybackLogAccessResetter {
public:
    void resetAccess(bool) override {}
};

// Real configuration, trust store and pairing coordinator over temporary and in-memory stores;
// recording fakes for the rest. The factory notes each creation in the call log.
class RecordingServiceFactory final : public AppServiceFactory {
public:
    RecordingServiceFactory(CallLog& log, testsupport::VirtualLoop& v) : log_(log), v_(v) {}

    std::unique_ptr<ConfigurationManager> makeConfigurationManager() override {
        log_.push_back("make.configuration");
        ConfigurationManager::Options options;
        options.applicationSupport = folder.path();
        options.bundleIdentifier = "org.velmark.Orvanta";
        return std::make_unique<ConfigurationManager>(loginItems, std::move(options));
    }
    // The legacy identity and the credential store share one keychain, so what either saves there
    // is visible to the other. The clock is the virtual loop's, which puts pairing time under the
    // test's control.
    std::unique_ptr<PairingManager> makePairingManager() override {
        log_.push_back("make.pairing");
        return std::make_unique<PairingManager>(
            defaults, credentials, LegacyTransportIdentity(keychain, folder.path()), v_.clock, environment);
    }
    // The plain pointer is taken before ownership moves to the caller. It serves for observation
    // only and dangles once the controller destroys the service; the other make functions that
    // keep a pointer follow the same pattern.
    std::unique_ptr<CommunicationManaging> makeCommunicationManager(PairingManager&) override {
        log_.push_back("make.communication");
        auto made = std::make_unique<RecordingCommunication>(log_, v_.loop);
        communication = made.get();
        return made;
    }
    std::unique_ptr<PairingBootstrapSessionCoordinator> makePairingBootstrapSessionCoordinator(
        PairingManager& pairing, PairingServiceControlling& service) override {
        log_.push_back("make.pairingCoordinator");
        return std::make_unique<PairingBootstrapSessionCoordinator>(
            pairing, service, v_.clock, std::make_unique<::fakes::RecordingQRCodeRenderer>());
    }
    std::unique_ptr<KeepAwakeManaging> makeKeepAwakeManager() override {
        log_.push_back("make.keepAwake");
        auto made = std::make_unique<RecordingKeepAwake>(log_);
        keepAwake = made.get();
        return made;
    }
    std::unique_ptr<CommandControlling> makeCommandController(std::function<base::Awaitable<bool>()> prepare,
                                                              KeepAwakeCommandHandler& handler) override {
        log_.push_back("make.commands");
        auto made = std::make_unique<RecordingCommands>(log_, std::move(prepare), handler);
        commands = made.get();
        return made;
    }
    std::unique_ptr<PointerControlling> makePointerController() override {
        log_.push_back("make.pointer");
        auto made = std::make_unique<RecordingPointer>(log_);
        pointer = made.get();
        return made;
    }
    std::unique_ptr<VoiceInputControlling> makeVoiceInputController() override {
        log_.push_back("make.voice");
        return std::make_unique<RecordingVoice>(log_);
    }
    // Copies liveBluetooth into the new double, so set it before the manager is made. Later
    // changes have to go through bluetooth->live.
    std::unique_ptr<BluetoothWakeManaging> makeBluetoothWakeManager() override {
        log_.push_back("make.bluetooth");
        auto made = std::make_unique<RecordingBluetooth>(log_);
        made->live = liveBluetooth;
        bluetooth = made.get();
        return made;
    }
    std::unique_ptr<AppleTVRemoteServing> makeAppleTVRemoteService(ConfigurationManager&, PointerControlling&,
                                                                   CommandControlling&) override {
        log_.push_back("make.appleTV");
        return std::make_unique<RecordingAppleTV>(log_);
    }
    PlaybackLogAccessResetter& youkuPlaybackAccess() override { return playbackLog; }
    // Read anew on each call, so a test can flip clamshell between two simulated sleeps.
    bool lastSleepWasClamshell() override { return clamshell; }
    platform::RemoteDesktopDevices* remoteDesktopDevices() override { return remoteDesktop; }

    testsupport::TemporaryDirectory folder;
    platform::SimulatedLoginItemService loginItems;
    // The stores live in the factory and not in the controller, so a second controller built on
    // the same factory would find the data left by the first.
    std::shared_ptr<platform::MemoryKeychain> keychain = std::make_shared<platform::MemoryKeychain>();
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::memory();
    platform::FixedEnvironment environment;
    // Built from keychain and environment, so both must be declared above it.
    std::shared_ptr<DeviceControlCredentialStore> credentials =
        std::make_shared<DeviceControlCredentialStore>(keychain, environment);
    RecordingPlaybackLog playbackLog;
    bool clamshell = false;
    BluetoothWakeConfiguration liveBluetooth;
    // The desktop's lent devices of a Wayland session; none (an X11 session) unless a test sets
    // them before the launch.
    platform::RemoteDesktopDevices* remoteDesktop = nullptr;

    // These are null until the matching make function has run, and point to the most recently made
    // double.
    RecordingCommunication* communication = nullptr;
    RecordingKeepAwake* keepAwake = nullptr;
    RecordingCommands* commands = nullptr;
    RecordingPointer* pointer = nullptr;
    RecordingBluetooth* bluetooth = nullptr;

private:
    CallLog& log_;
    testsupport::VirtualLoop& v_;
};

// Member order matters here. The factory refers to v and calls, and the controller uses the
// factory and the sleep monitor, so it is built last and destroyed first, while the log its
// services write to still exists.
struct AppControllerFixture {
    testsupport::VirtualLoop v;
    CallLog calls;
    RecordingServiceFactory factory{calls, v};
    platform::SimulatedSystemSleepMonitor sleepMonitor;
    std::unique_ptr<AppController> controller =
        std::make_unique<AppController>(factory, sleepMonitor, v.clock);

    // Initialises, lets the first deliveries run and starts the log afresh.
    AppController& launch() {
        // The make entries and startup calls logged up to here are dropped by the clear below. A
        // test of the creation order has to call initialize itself and read calls directly.
        controller->initialize();
        v.poll();
        calls.clear();
        return *controller;
    }

    // The calls since the last look, and a fresh log.
    CallLog take() { return std::exchange(calls, {}); }

    // Edits a copy and assigns it back whole, so the change goes through the published property as
    // a new value; altering the copy alone would have no effect. The poll then lets queued
    // deliveries run before the test continues. Calls made in response stay in the log.
    void setRemoteControl(bool enabled) {
        auto configuration = controller->configurationManager()->configuration.get();
        configuration.remoteControlEnabled = enabled;
        controller->configurationManager()->configuration = configuration;
        v.poll();
    }
};

}  // namespace apptest
