/*
 * Drives the device picker of a Bluetooth manager through a simulated central: advertisements go
 * in, and the discovered list, the chosen device and the scan state are checked. A test starts the
 * discovery scan first, advertises with hear(), then reads the names through listed() or picks an
 * entry with selectDevice(). Time is the fixture's own loop time, so refreshes and time-outs
 * happen only when a test advances it.
 */
#include "Orvantis/Bluetooth/BluetoothFixture.hpp"

namespace bluetoothtests {
namespace {

struct BluetoothPickerTests : ManagerFixture {
    // Polls the loop after advertising, so the manager has handled the sighting before the next
    // check.
    void hear(std::uint8_t device, std::int64_t rssi, std::optional<std::string> name = {},
              std::vector<std::string> services = {}, std::optional<std::string> localName = {}) {
        central().advertise(deviceId(device), rssi, std::move(name), std::move(services),
                            std::move(localName));
        loop.poll();
    }
    std::vector<std::string> listed() const {
        std::vector<std::string> names;
        for (const auto& device : manager->discoveredDevices.get()) names.push_back(device.name);
        return names;
    }
};

TEST_F(BluetoothPickerTests, ListsDevicesAtOrAboveTheFloorButNeverExposureBeacons) {
    manager->startDiscoveryScan();
    // At -60 the signal is strong enough, so only the service identifier can keep this device out.
    hear(1, -60, std::nullopt, {"FD6F"});
    hear(2, -96, "Far");
    EXPECT_TRUE(listed().empty());
    hear(2, -95, "Far");
    hear(3, -50, std::nullopt, {}, "Local");
    // Device 3 advertises no name, so its local name is listed instead.
    EXPECT_EQ(listed(), (std::vector<std::string>{"Far", "Local"}));

    // Listed devices stay listed when weaker, refreshed at most every 0.25 s, names kept.
    hear(2, -99);
    hear(3, -40);
    EXPECT_EQ(manager->discoveredDevices.get()[0].lastRSSI, -95);
    loop.advance(0.25);
    EXPECT_EQ(manager->discoveredDevices.get()[0].lastRSSI, -99);
    EXPECT_EQ(listed(), (std::vector<std::string>{"Far", "Local"}));
}

TEST_F(BluetoothPickerTests, UnheardDevicesLeaveTheListAndReturnAtItsEnd) {
    manager->signalLostTimeout = 10;
    manager->startDiscoveryScan();
    hear(1, -50, "One");
    hear(2, -50, "Two");
    loop.advance(5);
    hear(1, -51);
    loop.advance(5);
    // At 10 s device 2 has been silent for the full time-out, while device 1 was heard 5 s ago.
    EXPECT_EQ(listed(), std::vector<std::string>{"One"});
    hear(2, -50, "Two");
    EXPECT_EQ(listed(), (std::vector<std::string>{"One", "Two"}));
}

TEST_F(BluetoothPickerTests, SelectingChangesOnlyAListedDeviceAndResumesAfterReselection) {
    BluetoothWakeConfiguration stored;
    stored.enabled = true;
    stored.monitoredDeviceUUID = deviceId(9).upperText();  // not confirmed: must be picked again
    manager->applyBluetoothConfiguration(stored);
    ASSERT_TRUE(manager->requiresDeviceReselection.get());
    ASSERT_FALSE(manager->isEnabled());

    manager->startDiscoveryScan();
    hear(4, -50, "Phone");
    // Device 5 was never heard; the refused choice must leave no monitored device behind.
    EXPECT_FALSE(manager->selectDevice(deviceId(5)));
    EXPECT_FALSE(manager->monitoredDevice.get());

    EXPECT_TRUE(manager->selectDevice(deviceId(4)));
    // The stored configuration asked for monitoring, which was held back until a device was
    // picked.
    EXPECT_TRUE(manager->isEnabled());
    EXPECT_EQ(manager->monitoredUUID(), deviceId(4));
    EXPECT_FALSE(manager->requiresDeviceReselection.get());
    EXPECT_TRUE(manager->makeConfiguration().monitoredDeviceConfirmed.value_or(false));

    // Without the resume flag the choice leaves monitoring off.
    stored.resumeMonitoringAfterReselection = false;
    manager->applyBluetoothConfiguration(stored);
    manager->startDiscoveryScan();
    hear(4, -50, "Phone");
    EXPECT_TRUE(manager->selectDevice(deviceId(4)));
    EXPECT_FALSE(manager->isEnabled());
}

TEST_F(BluetoothPickerTests, AutoUnlockSurvivesOnlyReselectingTheSameDevice) {
    monitor(true);
    manager->startDiscoveryScan();
    hear(1, -50, "Phone");
    hear(2, -50, "Other");
    EXPECT_TRUE(manager->selectDevice(phone));
    EXPECT_TRUE(manager->autoUnlock());
    EXPECT_TRUE(manager->selectDevice(deviceId(2)));
    EXPECT_FALSE(manager->autoUnlock());
}

TEST_F(BluetoothPickerTests, StoppingThePickerKeepsScanningOnlyForAMonitoredDevice) {
    monitor();
    manager->startDiscoveryScan();
    manager->stopDiscoveryScan();
    // Picker and monitoring share one scan, so closing the picker must not end it for the
    // monitored device.
    EXPECT_TRUE(central().scanning);

    manager->setEnabled(false);
    manager->startDiscoveryScan();
    manager->stopDiscoveryScan();
    EXPECT_FALSE(central().scanning);

    manager->forgetMonitoredDevice();
    EXPECT_FALSE(manager->monitoredDevice.get());
    EXPECT_FALSE(manager->autoUnlock());
}

}  // namespace
}  // namespace bluetoothtests
