/*
 * Checks how received signal strengths turn into presence, locking, scanning and connections.
 * Samples feed a mean; a weak mean starts a countdown, and its end, or a long silence, makes the
 * device absent and requests a lock. Presence is assumed when monitoring starts, while confirmed
 * proximity needs a real reading. Radio and screen are simulated and time is virtual, so a test
 * must advance the loop for timers to fire. Radio settings that matter at start-up are set before
 * monitor().
 */
#include "Orvantis/Bluetooth/BluetoothFixture.hpp"

namespace bluetoothtests {
namespace {

using platform::BluetoothCentralState;

using BluetoothPresenceTests = ManagerFixture;

TEST_F(BluetoothPresenceTests, MonitoringStartsAssumedNearWithoutActingOrConfirming) {
    monitor();
    EXPECT_TRUE(manager->presence.get());
    // Kept apart from presence: the assumption protects against an immediate lock but is no proof
    // that the device is there.
    EXPECT_FALSE(manager->confirmedProximity());
    EXPECT_TRUE(central().scanning);
    EXPECT_EQ(screen.userActivity, 0);
    EXPECT_EQ(screen.lockRequests, 0);
}

TEST_F(BluetoothPresenceTests, SmoothedSignalStartsAndCancelsTheAwayCountdownAndAwayLocks) {
    monitor();
    // Means -55, -72, -78, -81: the countdown starts with the fourth sample only.
    for (std::int64_t rssi : {-55, -90, -90}) {
        sample(rssi);
        EXPECT_FALSE(manager->isProximityTimerRunning()) << rssi;
    }
    sample(-90);
    EXPECT_TRUE(manager->isProximityTimerRunning());
    // Mean of -55, -90, -90, -90, -20 is -69: back at or above the away threshold.
    sample(-20);
    EXPECT_FALSE(manager->isProximityTimerRunning());

    for (int i = 0; i < 5; ++i) sample(-95);
    ASSERT_TRUE(manager->isProximityTimerRunning());
    // Further weak samples do not restart a running countdown.
    loop.advance(3);
    // The countdown is over after 3 + 2 s. Had this sample restarted it, only 2 s would have run
    // and presence would still be true.
    sample(-95);
    loop.advance(2);
    loop.poll();
    EXPECT_FALSE(manager->presence.get());
    EXPECT_EQ(screen.lockRequests, 1);
}

TEST_F(BluetoothPresenceTests, ReadingsWithoutValueAndPositiveReadingsAreHandledApart) {
    monitor();
    loop.advance(59);
    // 127 is "no reading": it neither confirms nor keeps the signal alive.
    sample(127);
    EXPECT_FALSE(manager->confirmedProximity());
    // Completes 60 s of silence. Had the 127 at 59 s counted as a sign of life, the loss would
    // come only at 119 s.
    loop.advance(1);
    loop.poll();
    EXPECT_FALSE(manager->presence.get());
    EXPECT_EQ(screen.lockRequests, 1) << "lost after the signal-lost time-out";

    // A positive reading counts as 0 dBm: near.
    sample(5);
    EXPECT_TRUE(manager->presence.get());
    EXPECT_TRUE(manager->confirmedProximity());
    loop.advance(1);
    EXPECT_EQ(manager->currentRSSI.get(), 0);
}

TEST_F(BluetoothPresenceTests, AwayThenLostRunsTheAwayActionsOnce) {
    monitor();
    sample(-50);
    for (int i = 0; i < 5; ++i) sample(-99);
    loop.advance(5);
    loop.poll();
    EXPECT_EQ(screen.lockRequests, 1);
    // The silence now reaches the signal-lost time-out as well. Presence is already false, so the
    // loss resets the shown reading to 0 but requests no second lock.
    loop.advance(60);
    loop.poll();
    EXPECT_EQ(screen.lockRequests, 1);
    EXPECT_EQ(manager->currentRSSI.get(), 0);
}

TEST_F(BluetoothPresenceTests, SamplesDuringSystemSleepAreIgnoredAndTheFirstAfterWakeOnlyConfirms) {
    monitor();
    sample(-50);
    manager->handleSystemSleep();
    // If counted, these would give a mean of (-50 - 99 - 99) / 3, about -82.7, which is weak
    // enough to start the countdown.
    sample(-99);
    sample(-99);
    EXPECT_FALSE(manager->isProximityTimerRunning());
    manager->handleSystemWake();
    loop.advance(1);
    screen.posts.clear();
    sample(-50);
    EXPECT_TRUE(manager->confirmedProximity());
    EXPECT_EQ(screen.userActivity, 0) << "no near action while presence stayed true";
}

TEST_F(BluetoothPresenceTests, PassiveModeNeverConnectsAndKeepsScanning) {
    monitor(false, false, true);
    for (int i = 0; i < 4; ++i) sample(-50);
    EXPECT_EQ(central().connectCalls, 0);
    EXPECT_FALSE(manager->isActiveMode.get());
    EXPECT_TRUE(central().scanning);
}

TEST_F(BluetoothPresenceTests, ReadsOverAConnectionStopTheScanUntilTheyFallSilent) {
    monitor(false, false, false);
    sample(-50);
    ASSERT_EQ(central().connectCalls, 1);
    central().completeConnection(phone);
    // The first read goes out as soon as the link is up, without waiting for the 2 s interval.
    EXPECT_EQ(central().rssiReads, 1);
    central().answerRead(phone, -48);
    EXPECT_TRUE(manager->isActiveMode.get());
    EXPECT_FALSE(central().scanning);
    // Reads every 2 s; without an answer for more than 10 s the link is dropped and scanning resumes.
    loop.advance(2);
    EXPECT_EQ(central().rssiReads, 2);
    central().answerRead(phone, -47);
    // The last answer came at 2 s, so this passes the 10 s limit and leaves room for one more 2 s
    // tick.
    loop.advance(12.5);
    EXPECT_FALSE(manager->isActiveMode.get());
    EXPECT_TRUE(central().scanning);
    EXPECT_EQ(central().connectionState(phone), platform::PeripheralConnectionState::disconnected);
}

TEST_F(BluetoothPresenceTests, ARadioThatReadsOnlyAdvertisementsKeepsScanningWhileConnected) {
    monitor(false, false, false);
    // The readings of such a radio come from advertisements, so ending the scan would also end the
    // supply of fresh values for the connection.
    central().signalFromAdvertisements = true;
    sample(-50);
    central().completeConnection(phone);
    central().answerRead(phone, -48);
    EXPECT_TRUE(manager->isActiveMode.get());
    EXPECT_TRUE(central().scanning);
    manager->updateScanning();
    EXPECT_TRUE(central().scanning);
    // Advertisements heard meanwhile add no reads: the reads keep their own pace.
    const auto reads = central().rssiReads;
    for (int i = 0; i < 3; ++i) central().advertise(phone, -60);
    EXPECT_EQ(central().rssiReads, reads);
    loop.advance(2);
    EXPECT_EQ(central().rssiReads, reads + 1);
}

TEST_F(BluetoothPresenceTests, AReadOnlyConnectionKeepsScanningUntilReadsWork) {
    monitor(false, false, false);
    sample(-50);
    central().completeConnection(phone);
    // The radio gives no reading for the link: advertisements go on deciding.
    central().answerRead(phone, std::nullopt);
    manager->updateScanning();
    EXPECT_TRUE(central().scanning);
    // Active mode needs a read that returned a value; a completed connection alone is not enough.
    EXPECT_FALSE(manager->isActiveMode.get());
}

TEST_F(BluetoothPresenceTests, RadioSwitchedOffDropsPresenceWithoutLockingOrPausing) {
    monitor(false, true);
    sample(-50);
    loop.advance(1);
    const auto rssi = manager->currentRSSI.get();
    central().setState(BluetoothCentralState::poweredOff);
    // Twice the 60 s signal-lost time-out, so a loss timer left running would have locked by now.
    loop.advance(120);
    EXPECT_FALSE(manager->presence.get());
    EXPECT_EQ(screen.lockRequests, 0);
    EXPECT_EQ(media.reads, 0);
    // The last reading stays on show here, unlike after a lost signal, which resets it to 0.
    EXPECT_EQ(manager->currentRSSI.get(), rssi);

    // Power returns: scanning resumes and the next strong sample brings the device near.
    central().scanning = false;
    // The flag was cleared by hand just before, so it can be true again only through a new scan
    // request.
    central().setState(BluetoothCentralState::poweredOn);
    EXPECT_TRUE(central().scanning);
    sample(-50);
    EXPECT_TRUE(manager->presence.get());
}

TEST_F(BluetoothPresenceTests, RefusedBluetoothShowsUnauthorizedAndNeverScans) {
    radio.authorizationAnswer = platform::BluetoothAuthorization::denied;
    monitor();
    EXPECT_EQ(manager->bluetoothState.get(), BluetoothCentralState::unauthorized);
    // No central was made, which is why the scan state below is read from the manager and not from
    // central().
    EXPECT_EQ(radio.made, 0);
    manager->updateScanning();
    EXPECT_FALSE(manager->isScanning.get());
}

TEST_F(BluetoothPresenceTests, ScanRequestsWaitForPowerOn) {
    radio.initialState = BluetoothCentralState::resetting;
    monitor();
    EXPECT_FALSE(central().scanning);
    central().setState(BluetoothCentralState::poweredOn);
    EXPECT_TRUE(central().scanning);
}

}  // namespace
}  // namespace bluetoothtests
