// The BlueZ central against python3-dbusmock's bluez5 template on a private system bus: devices
// appear, change their signal, connect and go away as BlueZ would report them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Base/MainLoop.hpp"
#include "Platform/Linux/BluezBluetoothRadio.hpp"
#include "Support/BusScript.hpp"
#include "Support/PollUntil.hpp"
#include "Support/Rig.hpp"

namespace {

using platform::BluetoothCentralState;
using platform::PeripheralConnectionState;

const std::string adapterAddress = "00:01:02:03:04:05";  // what the mock gives "hci0"
const std::string phoneAddress = "AA:BB:CC:DD:EE:01";
// BlueZ builds a device's object path from its adapter and its address with underscores for
// colons, so this has to be changed together with phoneAddress.
const std::string phonePath = "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_01";

// Keeps what the central reports so that a test can poll for it. There is no lock, which relies on
// the callbacks running inside loop.poll() on the test thread.
struct Recorder final : platform::BluetoothCentralDelegate {
    void centralStateChanged(BluetoothCentralState value) override { state = value; }
    void discovered(const platform::BluetoothAdvertisement& advertisement) override {
        advertisements.push_back(advertisement);
    }
    void peripheralConnected(const base::Uuid&) override { ++connected; }
    void peripheralConnectFailed(const base::Uuid&) override { ++failed; }
    void peripheralDisconnected(const base::Uuid&) override { ++disconnected; }
    void rssiRead(const base::Uuid&, std::optional<std::int64_t> rssi) override { reads.push_back(rssi); }
    void servicesModified(const base::Uuid&) override {}
    void deviceInformationRead(const base::Uuid&, const std::string&, const std::string&) override {}

    // Empty until the first report, so "nothing heard yet" differs from every real state.
    std::optional<BluetoothCentralState> state;
    std::vector<platform::BluetoothAdvertisement> advertisements;
    // An answer without a value is stored too, so the size counts answers and not successful
    // readings.
    std::vector<std::optional<std::int64_t>> reads;
    int connected = 0, failed = 0, disconnected = 0;
};

// The radio and central are locals of each test and so are destroyed before these members: the
// recorder and loop they refer to are still alive then, and the bus goes last.
struct BluezBluetoothRadioTest : ::testing::Test {
    testsupport::Rig rig{"dbus-mock.sh", {"system", "bluez5"}};
    base::MainLoop loop;
    Recorder recorder;

    std::string bus() const { return rig.value("BUS_ADDRESS"); }
    std::string mock(const std::string& code) { return testsupport::busScript(bus(), code); }
    // Runs one Python expression with o bound to the object at the given path and returns what it
    // prints. Both arguments are pasted into the script as they are, so the path must not contain
    // a single quote.
    std::string bluez(const std::string& path, const std::string& call) {
        return mock("o = bus.get_object('org.bluez', '" + path + "')\nprint(" + call + ")");
    }

    // Waits for the real bus; the loop's own timers are not involved.
    bool until(const std::function<bool()>& done) {
        // The loop is turned before every check, since nothing else in these tests runs it and its
        // callbacks would otherwise never arrive.
        return testsupport::pollUntil([&] {
            loop.poll();
            return done();
        });
    }
};

TEST_F(BluezBluetoothRadioTest, DevicesAreFollowedFromAppearanceThroughSignalChangesToRemoval) {
    ORVANTA_REQUIRE_RIG(rig);
    bluez("/org/bluez", "o.AddAdapter('hci0', 'orvanta-test', dbus_interface='org.bluez.Mock')");
    platform::BluezBluetoothRadio radio(loop, {.busAddress = bus()});
    auto central = radio.makeCentral(recorder);
    ASSERT_TRUE(until([&] { return recorder.state == BluetoothCentralState::poweredOn; }));

    central->scanForAllServices();
    // Starting the scan is asynchronous, so the adapter's own property is polled. A D-Bus boolean
    // prints as 1 in Python, followed by the newline from print.
    ASSERT_TRUE(until([&] {
        return mock(
                   "o = bus.get_object('org.bluez', '/org/bluez/hci0')\n"
                   "print(o.Get('org.bluez.Adapter1', 'Discovering', "
                   "dbus_interface=dbus.PROPERTIES_IFACE))") == "1\n";
    }));
    // LE only, and every advertisement reported.
    const auto filter =
        bluez("/org/bluez/hci0",
              "o.GetAll('org.bluez.Adapter1', dbus_interface=dbus.PROPERTIES_IFACE)['DiscoveryFilter']");
    // The searched text stops before the closing bracket because Python may print a variant level
    // after the value.
    EXPECT_NE(filter.find("dbus.String('Transport'): dbus.String('le'"), std::string::npos) << filter;
    EXPECT_NE(filter.find("dbus.String('DuplicateData'): dbus.Boolean(True"), std::string::npos) << filter;

    bluez("/org/bluez",
          "o.AddDevice('hci0', '" + phoneAddress + "', 'Phone', dbus_interface='org.bluez.Mock')");
    ASSERT_TRUE(until([&] { return !recorder.advertisements.empty(); }));
    // Worked out here from the two addresses alone, so the test needs no identifier from the radio
    // before it can address the device.
    const auto id = platform::BluezBluetoothRadio::peripheralIdentifier(adapterAddress, phoneAddress);
    EXPECT_EQ(recorder.advertisements[0].peripheral, id);
    EXPECT_EQ(recorder.advertisements[0].peripheralName, "Phone");
    // AddDevice was given no signal strength, so this value is the mock template's own.
    EXPECT_EQ(recorder.advertisements[0].rssi, -79);

    bluez(phonePath,
          "o.UpdateProperties('org.bluez.Device1', {'RSSI': dbus.Int16(-42), 'UUIDs': "
          "dbus.Array(['0000fd6f-0000-1000-8000-00805f9b34fb'], signature='s')}, "
          "dbus_interface='org.freedesktop.DBus.Mock')");
    // Looks at the latest advertisement instead of a count, since one property change need not
    // mean exactly one report. Calling back() is allowed because the first advertisement has
    // already been awaited.
    ASSERT_TRUE(until([&] { return recorder.advertisements.back().rssi == -42; }));
    // The long form is 0000fd6f followed by the standard Bluetooth base, so only the four digits
    // remain, in upper case.
    EXPECT_EQ(recorder.advertisements.back().serviceUUIDs, std::vector<std::string>{"FD6F"});

    central->connect(id);
    ASSERT_TRUE(until([&] { return recorder.connected == 1; }));
    EXPECT_EQ(central->connectionState(id), PeripheralConnectionState::connected);
    central->readRSSI(id);
    ASSERT_TRUE(until([&] { return !recorder.reads.empty(); }));
    // The reading agrees with the signal strength last set on the mock device.
    EXPECT_EQ(recorder.reads[0], -42);

    // The device is removed while still connected, and this has to reach the delegate as a
    // disconnection.
    bluez("/org/bluez/hci0", "o.RemoveDevice('" + phonePath + "', dbus_interface='org.bluez.Adapter1')");
    ASSERT_TRUE(until([&] { return recorder.disconnected == 1; }));
    // Asking about a device that is gone still produces an answer, so a caller waiting for one is
    // not left hanging.
    central->readRSSI(id);
    ASSERT_TRUE(until([&] { return recorder.reads.size() == 2; }));
    EXPECT_FALSE(recorder.reads[1]) << "a removed device has no reading";
}

TEST_F(BluezBluetoothRadioTest, NoAdapterIsUnsupportedAndNoBusToo) {
    ORVANTA_REQUIRE_RIG(rig);
    // No adapter was added to the mock this time, so BlueZ can be reached but has nothing to scan
    // with.
    platform::BluezBluetoothRadio radio(loop, {.busAddress = bus()});
    auto central = radio.makeCentral(recorder);
    ASSERT_TRUE(until([&] { return recorder.state.has_value(); }));
    EXPECT_EQ(recorder.state, BluetoothCentralState::unsupported);

    // A second recorder, because the first one already holds a state and would satisfy the wait at
    // once.
    Recorder other;
    platform::BluezBluetoothRadio absent(loop, {.busAddress = "unix:path=/nonexistent/orvanta-bus"});
    auto none = absent.makeCentral(other);
    ASSERT_TRUE(until([&] { return other.state.has_value(); }));
    EXPECT_EQ(other.state, BluetoothCentralState::unsupported);
}

TEST(BluezIdentifiers, AreStablePerAdapterAndDeviceAndShortenStandardServices) {
    using platform::BluezBluetoothRadio;
    const auto a = BluezBluetoothRadio::peripheralIdentifier("00:01:02:03:04:05", "aa:bb:cc:dd:ee:01");
    // Letter case in the address does not matter, while a different adapter in the next check
    // gives the same device another identifier.
    EXPECT_EQ(a, BluezBluetoothRadio::peripheralIdentifier("00:01:02:03:04:05", "AA:BB:CC:DD:EE:01"));
    EXPECT_NE(a, BluezBluetoothRadio::peripheralIdentifier("00:01:02:03:04:06", "AA:BB:CC:DD:EE:01"));
    // The text has groups of 8, 4 and 4 digits with hyphens at positions 8 and 13, so position 14
    // is the version digit.
    EXPECT_EQ(a.upperText()[14], '5') << "a name-based (version 5) identifier";
    EXPECT_EQ(BluezBluetoothRadio::shortServiceIdentifier("0000180a-0000-1000-8000-00805f9b34fb"), "180A");
    // This one is not on the Bluetooth base, so it keeps its full length and only changes to upper
    // case.
    EXPECT_EQ(BluezBluetoothRadio::shortServiceIdentifier("6e400001-b5a3-f393-e0a9-e50e24dcca9e"),
              "6E400001-B5A3-F393-E0A9-E50E24DCCA9E");
}

}  // namespace
