/*
 * Checks what a Bluetooth record does to the manager when it is applied, and what record the
 * manager then writes back. Each test gets a fresh fixture, applies one or more records and reads
 * the result from the manager's own state. Together they cover the defaults, out-of-range
 * thresholds, devices that may not be monitored, and monitoring being restarted or switched.
 */
#include "Orvantis/Bluetooth/BluetoothFixture.hpp"

namespace bluetoothtests {
namespace {

using BluetoothConfigurationApplyTests = ManagerFixture;

TEST_F(BluetoothConfigurationApplyTests, TheDefaultRecordGivesAQuietManagerAndWritesBackBare) {
    manager->applyBluetoothConfiguration(BluetoothWakeConfiguration{});
    EXPECT_EQ(manager->unlockRSSI, -60);
    EXPECT_EQ(manager->lockRSSI, -80);
    EXPECT_EQ(manager->proximityTimeout, 5);
    EXPECT_EQ(manager->signalLostTimeout, 60);
    EXPECT_TRUE(manager->wakeOnProximity());
    EXPECT_TRUE(manager->lockOnAway);
    EXPECT_FALSE(manager->isEnabled());
    EXPECT_FALSE(manager->requiresDeviceReselection.get());
    EXPECT_EQ(radio.made, 0) << "nothing needs the radio";
    const auto json = manager->makeConfiguration().toJson();
    EXPECT_EQ(json, BluetoothWakeConfiguration{}.toJson());
}

TEST_F(BluetoothConfigurationApplyTests, ThresholdsAreClampedSoAwayNeverLiesAboveNear) {
    struct Case {
        std::int64_t unlock, lock, near, away;
    };
    // Near is held within -100 to -30, so -20 becomes -30 and -120 becomes -100. Away has the same
    // floor, so -150 becomes -100, and it may not exceed near, so -50 beside a near of -60 becomes
    // -60. An unlock value of 1 is treated differently from -20: near takes the lock value, -75.
    const Case cases[] = {{1, -75, -75, -75},
                          {-20, -80, -30, -80},
                          {-120, -80, -100, -100},
                          {-60, -50, -60, -60},
                          {-60, -150, -60, -100}};
    for (const auto& c : cases) {
        BluetoothWakeConfiguration record;
        record.unlockRSSI = c.unlock;
        record.lockRSSI = c.lock;
        manager->applyBluetoothConfiguration(record);
        EXPECT_EQ(manager->unlockRSSI, c.near) << c.unlock << "/" << c.lock;
        EXPECT_EQ(manager->lockRSSI, c.away) << c.unlock << "/" << c.lock;
    }
}

TEST_F(BluetoothConfigurationApplyTests, UntrustedDevicesAreDroppedAndAskedForAgain) {
    struct Case {
        const char* name;
        std::function<void(BluetoothWakeConfiguration&)> shape;
        // Expected twice over: as the return value of applying the record, and as the resume flag
        // in the record written back.
        bool result;
    };
    const Case cases[] = {
        {"confirmed but unreadable identifier",
         [](auto& c) {
             c.monitoredDeviceUUID = "not-a-uuid";
             c.monitoredDeviceConfirmed = true;
         },
         true},
        {"valid identifier, never confirmed, resume flag false",
         [this](auto& c) {
             // The identifier is readable here but the confirmed flag is left unset, which alone
             // is enough for the device to be dropped.
             c.monitoredDeviceUUID = phone.upperText();
             c.resumeMonitoringAfterReselection = false;
         },
         false},
        {"auto-unlock without a device", [](auto& c) { c.autoUnlock = true; }, true},
    };
    for (const auto& c : cases) {
        BluetoothWakeConfiguration record;
        // Each record asks for monitoring, so the disabled state checked below comes from the
        // manager's refusal and not from the input.
        record.enabled = true;
        c.shape(record);
        EXPECT_EQ(manager->applyBluetoothConfiguration(record), c.result) << c.name;
        EXPECT_FALSE(manager->monitoredDevice.get()) << c.name;
        EXPECT_TRUE(manager->requiresDeviceReselection.get()) << c.name;
        EXPECT_FALSE(manager->isEnabled()) << c.name;
        EXPECT_FALSE(manager->autoUnlock()) << c.name;
        // Written back normalised: off, no device, re-selection pending with the resume flag.
        const auto stored = manager->makeConfiguration();
        EXPECT_FALSE(stored.enabled);
        EXPECT_EQ(stored.deviceReselectionRequired, true);
        EXPECT_EQ(stored.resumeMonitoringAfterReselection, c.result);
        EXPECT_FALSE(stored.monitoredDeviceUUID);
    }
}

TEST_F(BluetoothConfigurationApplyTests, AConfirmedDeviceMonitorsAndReapplyingStartsAfresh) {
    monitor(true);
    EXPECT_TRUE(manager->isEnabled());
    EXPECT_EQ(manager->monitoredUUID(), phone);
    EXPECT_TRUE(manager->autoUnlock());
    // A reading of -50 lies above the default near threshold of -60, which turns the assumed
    // presence into a confirmed one.
    sample(-50);
    ASSERT_TRUE(manager->confirmedProximity());
    // The same record again: even without a change in it, the confirmation earned by the sample is
    // given up.
    monitor(true);
    EXPECT_TRUE(manager->presence.get());
    EXPECT_FALSE(manager->confirmedProximity()) << "presence begins as assumed near again";

    manager->proximityTimeout = 7.9;
    const auto stored = manager->makeConfiguration();
    // The fraction is cut off, not rounded: 7.9 is stored as 7.
    EXPECT_EQ(stored.proximityTimeout, 7);
    EXPECT_EQ(stored.monitoredDeviceUUID, phone.upperText());
    EXPECT_EQ(stored.monitoredDeviceConfirmed, true);
    EXPECT_TRUE(stored.autoUnlock);
}

TEST_F(BluetoothConfigurationApplyTests, ThePhoneSwitchTurnsMonitoringOnAndOff) {
    monitor();
    manager->setEnabled(false);
    EXPECT_FALSE(manager->monitoredUUID());
    EXPECT_FALSE(manager->presence.get());
    // No record is applied in between, so the manager must have remembered the phone while
    // monitoring was off.
    manager->setEnabled(true);
    EXPECT_EQ(manager->monitoredUUID(), phone);
}

}  // namespace
}  // namespace bluetoothtests
