/*
 * Drives the application controller with fake services and checks what it asks of them and in
 * which order. The fakes write into one shared log; take() hands over what has gathered and leaves
 * the log empty, so an expectation covers just the steps since the previous take, and launch()
 * also leaves it empty. Changes of state reach the controller through the loop, so a test changes
 * a fake and polls before it looks. Time moves by advance(), in seconds, which lets a delay be
 * checked just before and just after it ends. The fakes exist once the controller has been
 * initialized, so that has to come before a test reaches for them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "Orvantis/App/AppControllerFixture.hpp"

namespace apptest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const std::string pairedPhone = "aaaaaaaa-2222-4333-8444-bbbbbbbbbbbb";

InboundCommandContext contextFor(const base::Uuid& connection) {
    InboundCommandContext context;
    context.connectionID = connection;
    context.deviceID = pairedPhone;
    return context;
}

// A launched controller whose trust store knows one phone; the log starts afresh.
PairingManager& launchWithPairedPhone(AppControllerFixture& f) {
    // The launch must come first, because the pairing manager is created by it. The returned
    // reference belongs to the controller and must not be used once the controller is gone.
    f.launch();
    auto& pairing = *f.controller->pairingManager();
    pairing.recordPairedDevice(
        PairedDevice{base::Uuid::random(), pairedPhone, "Phone", std::nullopt, PairingDate{100}});
    f.take();
    return pairing;
}

// The order is part of the contract, since later services are built from earlier ones: the
// communication manager and the pairing coordinator take the pairing manager, the command
// controller takes the keep-awake handler, and the remote host takes configuration, pointer and
// commands. The server starts last, when its receivers are in place. A new service or a swapped
// pair makes this list fail.
TEST(AppController, CreatesEveryServiceInOrderThenStartsTheRemoteHostAndTheServer) {
    AppControllerFixture f;
    f.controller->initialize();

    EXPECT_THAT(f.calls,
                ElementsAre("make.configuration", "make.pairing", "make.communication",
                            "make.pairingCoordinator", "make.keepAwake", "keepAwake.start", "make.commands",
                            "make.pointer", "make.voice", "make.bluetooth", "make.appleTV", "bluetooth.apply",
                            "appleTV.start", "communication.startServer"));
    // A fresh trust store was brought to its current form before the server started.
    EXPECT_TRUE(f.controller->pairingManager()->isTrustSchemaReady.get());
    auto& communication = *f.factory.communication;
    // Commands go straight to the pipeline; motion to the pointer through the switch's gate.
    EXPECT_EQ(communication.commandReceiver, f.controller->commandPipeline());
    EXPECT_TRUE(communication.motionReceiver && communication.connectionEndedHandler);
    EXPECT_TRUE(f.factory.pointer->onSessionEnded);
}

TEST(AppController, ServerStaysStoppedWhenTheTrustStoreCannotBeMadeReady) {
    AppControllerFixture f;
    // A hundred failures, so that a repeated attempt during start-up fails as well. With a single
    // one a later attempt could succeed, as the first case of the failed reset below shows.
    f.factory.keychain->injectFailure(platform::MemoryKeychain::Operation::accounts,
                                      platform::KeychainStatus::failure, 100);
    f.controller->initialize();

    EXPECT_FALSE(f.controller->pairingManager()->isTrustSchemaReady.get());
    EXPECT_EQ(std::count(f.calls.begin(), f.calls.end(), "communication.startServer"), 0);
}

TEST(AppController, MirrorsTheServicesFromTheFirstDelivery) {
    AppControllerFixture f;
    f.controller->initialize();
    // Changed after initialize() but before the loop has turned, so the very first delivery
    // already has to carry the new values.
    f.factory.communication->state = ConnectionState::connected;
    f.factory.communication->peerName = std::optional<std::string>("Pixel");
    f.v.poll();

    EXPECT_EQ(f.controller->connectionState.get(), ConnectionState::connected);
    EXPECT_EQ(f.controller->currentDeviceName.get(), std::optional<std::string>("Pixel"));
    EXPECT_FALSE(f.controller->isPaired.get());

    // The mirrored flag turns true after the next poll, not within this call.
    f.controller->pairingManager()->recordPairedDevice(
        PairedDevice{base::Uuid::random(), pairedPhone, "Phone", std::nullopt, PairingDate{100}});
    f.v.poll();
    EXPECT_TRUE(f.controller->isPaired.get());
}

TEST(AppController, HooksRouteTheChannelsEventsToTheServices) {
    AppControllerFixture f;
    f.launch();
    auto& communication = *f.factory.communication;
    const auto connection = base::Uuid::random();

    // Ending one connection names that connection in each of the three steps. Sessions of other
    // phones must go on, unlike the "(all)" form used when the channel drops or the switch is
    // turned off.
    communication.connectionEndedHandler(contextFor(connection));
    EXPECT_THAT(f.take(), ElementsAre("mediaKeyHold.releaseConnection(" + connection.lowerText() + ")",
                                      "pointer.connectionEnded(" + connection.lowerText() + ")",
                                      "voice.endSessions(" + connection.lowerText() + ")"));

    // The switch is read afresh for every packet.
    const std::vector<std::uint8_t> packet(52, 0);
    // The fake logs the packet's size and the gate's answer. With the switch off the packet still
    // reaches the pointer, marked "off"; it is not dropped on the way.
    communication.motionReceiver->handleMotionPacket(packet, contextFor(connection));
    EXPECT_THAT(f.take(), ElementsAre("pointer.motion(52,off)"));
    f.setRemoteControl(true);
    f.take();
    communication.motionReceiver->handleMotionPacket(packet, contextFor(connection));
    EXPECT_THAT(f.take(), ElementsAre("pointer.motion(52,on)"));

    // The session number given by the pointer service must arrive unchanged at the communication
    // manager, which removes the receiver for that number.
    f.factory.pointer->onSessionEnded(7);
    EXPECT_THAT(f.take(), ElementsAre("communication.removePointerUDPReceiver(7)"));
}

TEST(AppController, KeepAwakeHooksReadTheLiveSwitchAndTheManager) {
    AppControllerFixture f;
    f.launch();
    auto& commands = *f.factory.commands;
    EXPECT_FALSE(commands.keepAwakeHandler.isRemoteControlEnabled());
    // The handler is not installed again between the two questions, so it must look up the switch
    // when asked and not keep the value from launch.
    f.setRemoteControl(true);
    EXPECT_TRUE(commands.keepAwakeHandler.isRemoteControlEnabled());

    for (const bool answer : {true, false}) {
        f.factory.keepAwake->preparesForSleep = answer;
        // Empty until the coroutine has finished, which keeps "no answer yet" apart from the
        // answer false: an empty optional equals neither true nor false.
        std::optional<bool> prepared;
        base::spawn(f.v.loop, [&]() -> base::Awaitable<void> {
            prepared = co_await commands.prepareKeepAwakeForSleep();
        });
        // Lets the coroutine run to its end within this round. It writes to a local variable by
        // reference, so it must not be left waiting when the round is over.
        f.v.poll();
        EXPECT_EQ(prepared, answer);
    }
}

TEST(AppController, ChangedCredentialsRebuildTheListenerAndARemovedPhoneIsDisconnected) {
    AppControllerFixture f;
    auto& pairing = launchWithPairedPhone(f);

    f.controller->removePairedDevice(*pairing.pairedDeviceForID(pairedPhone));

    // The server hears of the changed credentials before the phone's connection is cut, and both
    // happen within the call, without a turn of the loop.
    EXPECT_THAT(f.take(), ElementsAre("communication.noteCredentialSetChanged",
                                      "communication.disconnect(" + pairedPhone + ")"));
    EXPECT_FALSE(pairing.hasPairedDevice(pairedPhone));
}

TEST(AppController, DisconnectedStateAndTheSwitchTurnedOffEndEveryRemoteSession) {
    AppControllerFixture f;
    f.launch();
    // The same three steps are expected from both triggers below, so the list is written once.
    const CallLog endings{"mediaKeyHold.release", "pointer.connectionEnded(all)", "voice.endSessions(all)"};
    auto& communication = *f.factory.communication;

    // Connecting is not an end: nothing is released until the state becomes disconnected.
    communication.state = ConnectionState::connecting;
    f.v.poll();
    EXPECT_TRUE(f.take().empty());
    communication.state = ConnectionState::disconnected;
    f.v.poll();
    EXPECT_THAT(f.take(), ElementsAreArray(endings));

    // Turning the switch on ends nothing; the endings belong to the change from on to off.
    f.setRemoteControl(true);
    EXPECT_TRUE(f.take().empty());
    f.setRemoteControl(false);
    EXPECT_THAT(f.take(), ElementsAreArray(endings));
    // Saving again with the switch unchanged ends nothing twice.
    f.setRemoteControl(false);
    EXPECT_TRUE(f.take().empty());
}

TEST(AppController, SleepEndsSessionsAndStopsThePhonesWakeRestartsTheServerThenBluetooth) {
    AppControllerFixture f;
    f.launch();

    f.sleepMonitor.simulateWillSleep();
    f.v.poll();
    // Keep-awake is suspended first and the channel is taken down last, after held keys, pointer
    // and voice sessions have been ended.
    EXPECT_THAT(f.take(),
                ElementsAre("keepAwake.suspendForSystemSleep", "appleTV.sleeping", "appleTV.reconcile",
                            "mediaKeyHold.release", "pointer.connectionEnded(all)", "voice.endSessions(all)",
                            "communication.prepareForSystemSleep"));

    f.sleepMonitor.simulateDidWake();
    f.v.poll();
    EXPECT_THAT(f.take(), ElementsAre("keepAwake.resumeAfterWake", "appleTV.awake",
                                      "appleTV.reconcile(force)", "communication.start"));
    // Starting the server takes the fake's startDelay, and recovery counts as running until then.
    // Bluetooth must not appear in the log before that time has passed.
    EXPECT_TRUE(f.controller->isWakeRecoveryRunning());
    f.v.advance(f.factory.communication->startDelay);
    EXPECT_THAT(f.take(), ElementsAre("bluetooth.recoverAfterSystemWake"));
    EXPECT_FALSE(f.controller->isWakeRecoveryRunning());
}

TEST(AppController, SleepIsHeldBackUntilThePhonesAreDroppedOrTheLimitPasses) {
    AppControllerFixture f;
    f.launch();
    auto& communication = *f.factory.communication;

    f.sleepMonitor.simulateWillSleep();
    f.v.poll();
    // The fake keeps the completion instead of calling it, so the test decides when the phones are
    // dropped. Until then the permission to sleep must be held back.
    ASSERT_TRUE(communication.sleepTeardownDone);
    EXPECT_EQ(f.sleepMonitor.allowSleepCount, 0);
    communication.sleepTeardownDone();
    EXPECT_EQ(f.sleepMonitor.allowSleepCount, 1);
    // Goes past the limit after the teardown has already finished. A timer left running would give
    // permission a second time and make the count 2.
    f.v.advance(AppController::sleepTeardownLimitSeconds + 1);
    EXPECT_EQ(f.sleepMonitor.allowSleepCount, 1) << "the limit was called off";

    // A teardown that never ends: the limit lets the computer sleep anyway.
    f.sleepMonitor.simulateDidWake();
    f.sleepMonitor.simulateWillSleep();
    f.v.poll();
    // Checks both sides of the limit: at 0.1 seconds before it the count is still 1, and 0.2
    // seconds later, so 0.1 past it, the count is 2.
    f.v.advance(AppController::sleepTeardownLimitSeconds - 0.1);
    EXPECT_EQ(f.sleepMonitor.allowSleepCount, 1);
    f.v.advance(0.2);
    EXPECT_EQ(f.sleepMonitor.allowSleepCount, 2);

    // Waking before the limit ends the wait for that sleep.
    f.sleepMonitor.simulateWillSleep();
    f.v.poll();
    // The third sleep is still waiting for its teardown when the wake arrives. The wait is
    // dropped, so the count stays at 2 even a second after the limit would have passed.
    f.sleepMonitor.simulateDidWake();
    f.v.poll();
    f.v.advance(AppController::sleepTeardownLimitSeconds + 1);
    EXPECT_EQ(f.sleepMonitor.allowSleepCount, 2);
}

TEST(AppController, AServerThatDoesNotComeBackAfterWakeStillLetsBluetoothRecover) {
    AppControllerFixture f;
    f.launch();
    // A failed start must not end the recovery: Bluetooth still comes last, whatever became of the
    // server.
    f.factory.communication->startSucceeds = false;
    f.controller->handleSystemDidWake();
    f.v.advance(2);
    EXPECT_EQ(f.take().back(), "bluetooth.recoverAfterSystemWake");
}

TEST(AppController, ANewerWakeOrASleepCancelsTheRunningRecovery) {
    AppControllerFixture f;
    f.launch();
    f.controller->handleSystemDidWake();
    // Half a second is less than the fake's start takes, so the first recovery is still waiting
    // when the second wake arrives. Both have asked for a start, hence 2, but just the newer one
    // goes on to Bluetooth, hence 1.
    f.v.advance(0.5);
    f.controller->handleSystemDidWake();
    f.v.advance(5);
    auto calls = f.take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "communication.start"), 2);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "bluetooth.recoverAfterSystemWake"), 1);

    f.controller->handleSystemDidWake();
    f.v.advance(0.5);
    // The sleep arrives while the recovery is waiting for the server. Five seconds are ample for
    // it to have finished, so a count of 0 shows that it was cancelled.
    f.controller->handleSystemWillSleep();
    f.v.advance(5);
    calls = f.take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "bluetooth.recoverAfterSystemWake"), 0);
}

TEST(AppController, KeepAwakeResumesAfterWakeOnlyAfterALidClosedSleepInLidClosedMode) {
    struct Case {
        bool clamshell, wanted, enabled, lidClosedMode, resumes;
    };
    // The first case meets all four conditions and resumes. Each other case turns exactly one of
    // them off, so together they show that none can be left out.
    for (const auto& c : {Case{true, true, true, true, true}, Case{true, true, true, false, false},
                          Case{false, true, true, true, false}, Case{true, false, true, true, false},
                          Case{true, true, false, true, false}}) {
        AppControllerFixture f;
        f.launch();
        f.factory.clamshell = c.clamshell;
        auto& keepAwake = *f.factory.keepAwake;
        keepAwake.wanted = c.wanted;
        keepAwake.enabled = c.enabled;
        keepAwake.lidClosedMode = c.lidClosedMode;
        f.controller->handleSystemWillSleep();
        // Read straight after the sleep handler, before any wake: whether to resume is decided on
        // the way into sleep and given to the manager along with the suspension.
        EXPECT_EQ(keepAwake.resume, c.resumes) << c.clamshell << c.wanted << c.enabled << c.lidClosedMode;
        EXPECT_EQ(f.take().front(), "keepAwake.suspendForSystemSleep");
    }
}

TEST(AppController, ResetForgetsEveryPhoneStopsTheChannelAndRestartsHalfASecondLater) {
    AppControllerFixture f;
    auto& pairing = launchWithPairedPhone(f);
    std::optional<PairingResetResult> outcome;

    f.controller->resetPairing([&](PairingResetResult result) { outcome = result; });

    // No poll comes before these checks, so forgetting the phones and stopping the channel must be
    // complete when resetPairing returns. The completion waits for the restart.
    EXPECT_FALSE(pairing.isPaired.get());
    EXPECT_THAT(f.take(), ElementsAre("communication.noteCredentialSetChanged", "mediaKeyHold.release",
                                      "voice.endSessions(all)", "communication.stop(cancellingRestart)"));
    // The pause is half a second: at 0.49 there is no outcome yet, at 0.51 the remote host and the
    // server have been started and the outcome is in.
    f.v.advance(0.49);
    EXPECT_FALSE(outcome);
    f.v.advance(0.02);
    EXPECT_THAT(f.take(), ElementsAre("appleTV.start", "communication.startServer"));
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->has_value());
}

TEST(AppController, AFailedResetIsReportedUnlessMakingTheStoreReadyFinishesTheWipe) {
    struct Case {
        int keychainFailures;
        bool cleared, serverStarted;
    };
    // With one failure the wipe itself fails, but making the store ready before the restart
    // finishes it, so success is reported and the server starts. With two failures that second
    // chance fails too: the error is reported and the server stays stopped.
    for (const auto& c : {Case{1, true, true}, Case{2, false, false}}) {
        AppControllerFixture f;
        f.launch();
        f.factory.keychain->injectFailure(platform::MemoryKeychain::Operation::accounts,
                                          platform::KeychainStatus::failure, c.keychainFailures);
        std::optional<PairingResetResult> outcome;

        f.controller->resetPairing([&](PairingResetResult result) { outcome = result; });
        f.v.advance(1);

        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->has_value(), c.cleared) << c.keychainFailures;
        if (!c.cleared) {
            EXPECT_EQ(outcome->error(), PairingResetError::trustStoreNotCleared);
        }
        const auto calls = f.take();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "communication.startServer"),
                  c.serverStarted ? 1 : 0);
    }
}

TEST(AppController, ShutdownTearsDownInOrderAndNothingRestartsAfterIt) {
    AppControllerFixture f;
    f.launch();
    bool completed = false;
    // A reset waiting for its restart and a running wake recovery are both left open on purpose,
    // so that the shutdown has something to call off.
    f.controller->resetPairing([&](PairingResetResult) { completed = true; });
    f.controller->handleSystemDidWake();
    f.take();

    f.controller->shutdown();
    // Inbound calls are cut first, so no command arrives at services that are being taken down,
    // and the channel is stopped last. Ending the voice sessions appears twice, before and after
    // the held keys are released, and must be harmless when repeated.
    EXPECT_THAT(f.take(), ElementsAre("communication.disconnectInbound", "keepAwake.stop", "appleTV.stop",
                                      "pointer.cleanup", "voice.stopWatchdog", "voice.endSessions(all)",
                                      "mediaKeyHold.release", "voice.endSessions(all)",
                                      "communication.stop(cancellingRestart)"));

    // A sleep notice and a dropped channel would both cause calls in a live controller. Five
    // seconds also pass the reset's half second, and its completion must not be called after the
    // shutdown.
    f.sleepMonitor.simulateWillSleep();
    f.factory.communication->state = ConnectionState::disconnected;
    f.v.advance(5);
    EXPECT_THAT(f.take(), ElementsAre());
    EXPECT_FALSE(completed);
}

// The server calls the pipeline and the motion gate through plain pointers: it must let go of
// them before they are destroyed, also when the controller goes without a shutdown.
TEST(AppController, TheServerLetsGoOfItsConsumersBeforeTheyGo) {
    AppControllerFixture f;
    f.launch();
    // Destroying the controller logs this one step and not the longer list of a shutdown. The log
    // belongs to the fixture and can still be read afterwards.
    f.controller.reset();
    EXPECT_THAT(f.take(), ElementsAre("communication.disconnectInbound"));
}

TEST(AppController, StartUpWritesBackBluetoothSettingsThatNeedADeviceChosenAgain) {
    // Enabled with a monitored device but without the mark that it must be chosen again: loading
    // changes these settings, so they have to be saved. The second configuration already carries
    // the mark and is disabled, so nothing about it changes.
    BluetoothWakeConfiguration unconfirmed;
    unconfirmed.enabled = true;
    unconfirmed.monitoredDeviceUUID = "not-confirmed";
    BluetoothWakeConfiguration markedWhileDisabled;
    markedWhileDisabled.deviceReselectionRequired = true;
    markedWhileDisabled.monitoredDeviceName = "Phone";
    struct Case {
        BluetoothWakeConfiguration stored;
        bool writtenBack;
    };
    for (const auto& c : {Case{unconfirmed, true}, Case{markedWhileDisabled, false},
                          Case{BluetoothWakeConfiguration{}, false}}) {
        AppControllerFixture f;
        const auto file = f.factory.folder.path() / "Orvanta" / "config.json";
        // The file has to be in place before initialize(), which reads it. The stream is a
        // temporary that closes at the end of its statement, so the text is on disk by then.
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << base::Json{{"bluetoothWake", c.stored.toJson()}}.dump();
        // This value serves as a marker. It is in the live Bluetooth settings but not in the
        // stored ones, so finding -42 in memory and in the file shows that the live settings were
        // written back.
        f.factory.liveBluetooth.unlockRSSI = -42;
        f.controller->initialize();

        const auto inMemory = f.controller->configurationManager()->configuration.get().bluetoothWake;
        EXPECT_EQ(inMemory.unlockRSSI == -42, c.writtenBack) << c.stored.toJson();
        const auto onDisk = base::Json::parse(std::ifstream(file));
        EXPECT_EQ(onDisk["bluetoothWake"]["unlockRSSI"] == -42, c.writtenBack) << c.stored.toJson();
    }
}

}  // namespace
}  // namespace apptest
