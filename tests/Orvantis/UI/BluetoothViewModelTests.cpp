// The Bluetooth page's model against the real proximity manager with a scripted radio, on virtual
// time: what it mirrors, what it writes back and stores, and the picker's scan panel.
#include <gtest/gtest.h>

#include "Orvantis/Bluetooth/BluetoothFixture.hpp"
#include "Orvantis/UI/BluetoothViewModel.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Simulated/SimulatedLoginItemService.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace orvanta;
using bluetoothtests::deviceId;
using ModelPanel = BluetoothScanPanelState;

// Adds a real configuration file and the view model to the manager fixture. The order of members
// matters: the directory, the login items and the counter must exist before makeConfiguration()
// uses them, and the model comes last so that it is destroyed before the configuration it points
// to.
struct BluetoothModelFixture : bluetoothtests::ManagerFixture {
    testsupport::TemporaryDirectory root;
    platform::SimulatedLoginItemService loginItems;
    int writes = 0;
    std::unique_ptr<ConfigurationManager> configuration = makeConfiguration();
    std::unique_ptr<BluetoothViewModel> model;

    // The first start writes the defaults; only what follows counts.
    BluetoothModelFixture() { writes = 0; }
    // gtest declares this function pure virtual. The empty override makes the fixture an ordinary
    // class, so tests can create it as a local object, also once per case in a loop.
    void TestBody() override {}
    std::unique_ptr<ConfigurationManager> makeConfiguration(bool counted = true) {
        ConfigurationManager::Options options;
        options.configurationFileURL = root.path() / "config.json";
        if (counted) {
            // Runs once for each save, just before the finished file replaces the old one. The
            // empty error code lets the save go on, so counting does not change what is stored.
            options.writeHooks.beforeRename = [this](const std::filesystem::path&) {
                ++writes;
                return std::error_code{};
            };
        }
        return std::make_unique<ConfigurationManager>(loginItems, std::move(options));
    }
    // Values a test wants the new model to find must be set on the manager before this call; the
    // poll delivers the subscriptions' first values. A second call destroys the earlier model, so
    // references to it become invalid.
    BluetoothViewModel& make() {
        model = std::make_unique<BluetoothViewModel>(loop.clock, *manager, *manager, configuration.get(),
                                                     InterfaceTexts{});
        loop.poll();
        return *model;
    }
    BluetoothWakeConfiguration stored() {
        // What the file holds, read back as the next launch would.
        auto reader = makeConfiguration(false);
        reader->load();
        return reader->configuration.get().bluetoothWake;
    }
    // Needs a model, so make() must have been called.
    std::vector<std::string> shownNames() const {
        std::vector<std::string> names;
        for (const auto& device : model->displayedDevices()) names.push_back(device.name);
        return names;
    }
    // Polls after the radio's report so that it reaches the model, without moving the clock; the
    // sorted rows may therefore still be held back.
    void advertise(std::uint8_t device, std::int64_t rssi, const std::string& name) {
        central().advertise(deviceId(device), rssi, name);
        loop.poll();
    }
};

// Each value is set on the manager before the model exists and differs from its neighbours where
// it can, so a mix-up between two settings would show.
TEST(BluetoothViewModel, ANewModelShowsTheManagersValuesAndItsOwnEchoesWriteNothing) {
    BluetoothModelFixture f;
    f.monitor(/*autoUnlock=*/true, /*pauseMedia=*/true, /*passive=*/true);
    f.manager->unlockRSSI = -55;
    f.manager->lockRSSI = -85;
    // The page works in whole seconds: 7.5 appears there as 7, while the manager must keep the
    // fraction.
    f.manager->proximityTimeout = 7.5;
    f.manager->signalLostTimeout = 120;
    f.manager->lockOnAway = false;
    f.manager->setWakeOnProximity(false);
    auto& model = f.make();
    EXPECT_TRUE(model.isEnabled());
    EXPECT_TRUE(model.autoUnlock());
    EXPECT_TRUE(model.passiveMode());
    EXPECT_TRUE(model.pauseMediaOnLock());
    EXPECT_FALSE(model.lockOnAway());
    EXPECT_FALSE(model.wakeOnProximity());
    EXPECT_EQ(model.unlockRSSI(), -55);
    EXPECT_EQ(model.lockRSSI(), -85);
    EXPECT_EQ(model.proximityTimeout(), 7) << "seconds are truncated toward zero";
    EXPECT_EQ(model.signalLostTimeout(), 120);
    ASSERT_TRUE(model.monitoredDevice());
    EXPECT_EQ(model.monitoredDevice()->name, "Phone");
    // Gives a delayed save the time to happen, so the zero below means that none was scheduled.
    f.loop.advance(5);
    EXPECT_EQ(f.writes, 0) << "loading and the subscriptions' first deliveries store nothing";
    // Had the model sent its truncated copy back, this would now be 7.
    EXPECT_EQ(f.manager->proximityTimeout, 7.5) << "the manager keeps its own value";
}

// Each case runs on its own fixture in three steps: set the value already shown and expect no
// save, set a new one and expect exactly one, then let the manager's notifications come in and
// expect no further save.
TEST(BluetoothViewModel, EachChangedSettingGoesIntoTheManagerAndIsStoredAndAnEqualOneIsNot) {
    struct Case {
        const char* name;
        std::function<void(BluetoothViewModel&)> change;
        // Receives the live manager and the configuration read back from disk, so a setting that
        // reached only one of them fails.
        std::function<bool(const BluetoothWakeManager&, const BluetoothWakeConfiguration&)> applied;
        std::function<void(BluetoothViewModel&)> same;
    };
    // Each new value must differ from what the fixture starts with. A case that happened to pick
    // the starting value would be treated as equal and never reach the one expected save.
    const std::vector<Case> cases{
        {"enable", [](auto& m) { m.setEnabled(false); },
         [](const auto& w, const auto& s) { return !w.isEnabled() && !s.enabled; },
         [](auto& m) { m.setEnabled(m.isEnabled()); }},
        {"auto-unlock", [](auto& m) { m.setAutoUnlock(true); },
         [](const auto& w, const auto& s) { return w.autoUnlock() && s.autoUnlock; },
         [](auto& m) { m.setAutoUnlock(m.autoUnlock()); }},
        {"passive mode", [](auto& m) { m.setPassiveMode(false); },
         [](const auto& w, const auto& s) { return !w.passiveMode() && !s.passiveMode; },
         [](auto& m) { m.setPassiveMode(m.passiveMode()); }},
        {"wake display", [](auto& m) { m.setWakeOnProximity(false); },
         [](const auto& w, const auto& s) { return !w.wakeOnProximity() && !s.wakeOnProximity; },
         [](auto& m) { m.setWakeOnProximity(m.wakeOnProximity()); }},
        {"lock screen", [](auto& m) { m.setLockOnAway(false); },
         [](const auto& w, const auto& s) { return !w.lockOnAway && !s.lockOnAway; },
         [](auto& m) { m.setLockOnAway(m.lockOnAway()); }},
        {"pause media", [](auto& m) { m.setPauseMediaOnLock(true); },
         [](const auto& w, const auto& s) { return w.pauseMediaOnLock && s.pauseMediaOnLock; },
         [](auto& m) { m.setPauseMediaOnLock(m.pauseMediaOnLock()); }},
        {"unlock threshold", [](auto& m) { m.setUnlockRSSI(-45); },
         [](const auto& w, const auto& s) { return w.unlockRSSI == -45 && s.unlockRSSI == -45; },
         [](auto& m) { m.setUnlockRSSI(m.unlockRSSI()); }},
        {"lock threshold", [](auto& m) { m.setLockRSSI(-90); },
         [](const auto& w, const auto& s) { return w.lockRSSI == -90 && s.lockRSSI == -90; },
         [](auto& m) { m.setLockRSSI(m.lockRSSI()); }},
        {"proximity time-out", [](auto& m) { m.setProximityTimeout(10); },
         [](const auto& w, const auto& s) { return w.proximityTimeout == 10.0 && s.proximityTimeout == 10; },
         [](auto& m) { m.setProximityTimeout(m.proximityTimeout()); }},
        {"signal-lost time-out", [](auto& m) { m.setSignalLostTimeout(300); },
         [](const auto& w, const auto& s) {
             return w.signalLostTimeout == 300.0 && s.signalLostTimeout == 300;
         },
         [](auto& m) { m.setSignalLostTimeout(m.signalLostTimeout()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BluetoothModelFixture f;
        // Passive mode starts switched on here, which makes turning it off in its case a real
        // change.
        f.monitor(false, false, true);
        auto& model = f.make();
        c.same(model);
        f.loop.poll();
        EXPECT_EQ(f.writes, 0) << "an equal value changes nothing";
        c.change(model);
        // Checked without a poll: the setter saves before it returns.
        EXPECT_EQ(f.writes, 1);
        EXPECT_TRUE(c.applied(*f.manager, f.stored()));
        // The manager announces the change it was given. If the model took that for a new user
        // action it would save again.
        f.loop.advance(1);
        EXPECT_EQ(f.writes, 1) << "the manager's echo writes nothing more";
    }
}
TEST(BluetoothViewModel, ChangingOneLimitLeavesTheOthersAsTheManagerHoldsThem) {
    BluetoothModelFixture f;
    f.monitor(false, false, true);
    f.manager->proximityTimeout = 7.5;
    auto& model = f.make();
    // Changed behind the open page (a restored configuration): the page still shows the old value.
    f.manager->lockRSSI = -70;
    f.manager->pauseMediaOnLock = true;
    // Must pass on this one limit only. The model still holds its older lock threshold and 7
    // instead of 7.5 seconds, and sending the whole set would overwrite the manager with them.
    model.setUnlockRSSI(-45);
    EXPECT_EQ(f.manager->unlockRSSI, -45);
    EXPECT_EQ(f.manager->lockRSSI, -70) << "the page's stale copy must not be written back";
    EXPECT_TRUE(f.manager->pauseMediaOnLock);
    EXPECT_EQ(f.manager->proximityTimeout, 7.5) << "not the page's whole seconds";
    // The saved file takes the other limits from the manager, so it holds the restored -70 and not
    // the value on the page.
    EXPECT_EQ(f.stored().lockRSSI, -70);
}

TEST(BluetoothViewModel, TheModelFollowsTheManagersSwitchAndDropsADeliveryThatWasOvertaken) {
    BluetoothModelFixture f;
    f.monitor();
    auto& model = f.make();
    // The phone turns proximity off and at once on again; both deliveries are queued.
    f.manager->setEnabled(false);
    f.manager->setEnabled(true);
    // Both deliveries arrive in this poll, when the manager is already on again. The 'off'
    // disagrees with the manager's present value and is dropped; the 'on' agrees with it.
    f.loop.poll();
    EXPECT_TRUE(model.isEnabled()) << "the stale 'off' must not turn the model (and the manager) off";
    EXPECT_TRUE(f.manager->isEnabled());
    // A switch-off that nothing overtakes must still get through, so the model cannot simply
    // ignore every 'off'.
    f.manager->setEnabled(false);
    f.loop.poll();
    EXPECT_FALSE(model.isEnabled());
    EXPECT_EQ(f.writes, 0) << "a mirrored change is the manager's, not the user's: nothing is stored";
}

// The model keeps two lists: discoveredDevices() follows each delivery, while displayedDevices()
// is sorted and passes through a 900 ms throttle. The test moves the clock around that interval to
// tell them apart.
TEST(BluetoothViewModel, ScanRowsKeepTheOrderFirstSeenWithTheFollowedDeviceOnTopAndResortAtMostEvery900ms) {
    BluetoothModelFixture f;
    f.monitor();
    auto& model = f.make();
    model.setDevicePickerPresented(true);
    model.startScan();
    // No poll lies between startScan() and these checks, so the model has to clear its lists
    // itself.
    EXPECT_TRUE(model.displayedDevices().empty()) << "both lists are emptied before the manager speaks";
    EXPECT_TRUE(model.discoveredDevices().empty());
    EXPECT_EQ(model.scanPanelState(), ModelPanel::scanning);
    EXPECT_TRUE(model.isScanning());
    EXPECT_TRUE(f.central().scanning);

    f.loop.advance(2);  // the throttle hands on the scan's empty list, then goes quiet
    f.advertise(3, -80, "Zed");
    EXPECT_EQ(f.shownNames(), (std::vector<std::string>{"Zed"}))
        << "a list after a quiet interval shows at once";
    // Zed has just opened a new interval, so these two arrivals wait and come out together when it
    // ends.
    f.advertise(2, -40, "Alpha");
    f.advertise(1, -60, "Phone");
    EXPECT_EQ(f.shownNames(), (std::vector<std::string>{"Zed"})) << "held back within the interval";
    EXPECT_EQ(model.discoveredDevices().size(), 3u) << "the unsorted list follows every delivery";
    f.loop.advance(0.9);
    // Phone was seen last but is the followed device, so it leads. Zed stays ahead of Alpha
    // despite its weaker signal, -80 against -40, because it was seen first.
    EXPECT_EQ(f.shownNames(), (std::vector<std::string>{"Phone", "Zed", "Alpha"}));

    // A stronger signal moves nothing; a device seen later goes below the earlier ones.
    f.advertise(3, -30, "Zed");
    f.advertise(4, -20, "Beta");
    f.loop.advance(2);
    // Beta has the strongest signal of all, -20, and still goes to the end as the newest arrival.
    EXPECT_EQ(f.shownNames(), (std::vector<std::string>{"Phone", "Zed", "Alpha", "Beta"}));
    // Row 1 is Zed: its place is fixed, but the signal shown in it is brought up to date.
    EXPECT_EQ(model.displayedDevices()[1].lastRSSI, -30);
}

TEST(BluetoothViewModel, AFinishedScanFreezesItsRowsUntilTheFollowedDeviceChanges) {
    // No device is followed yet, so at first the rows stand purely in the order seen.
    BluetoothModelFixture f;
    auto& model = f.make();
    model.setDevicePickerPresented(true);
    model.startScan();
    f.advertise(1, -60, "Phone");
    f.advertise(2, -50, "Tablet");
    // Longer than the throttle's 900 ms, so both rows are shown before the scan stops.
    f.loop.advance(1);
    // While a scan runs, the toggle ends it.
    model.toggleScan();
    EXPECT_EQ(model.scanPanelState(), ModelPanel::results);
    EXPECT_FALSE(model.isScanning());
    EXPECT_FALSE(f.central().scanning);
    EXPECT_EQ(f.shownNames(), (std::vector<std::string>{"Phone", "Tablet"}));

    // Row 1 is Tablet. Choosing it makes it the followed device, closes the picker, stores the
    // choice and is the one thing that reorders a frozen list.
    model.selectDevice(model.displayedDevices()[1]);
    f.loop.poll();
    EXPECT_EQ(f.shownNames(), (std::vector<std::string>{"Tablet", "Phone"})) << "the chosen device on top";
    EXPECT_FALSE(model.isDevicePickerPresented());
    EXPECT_EQ(model.scanPanelState(), ModelPanel::hidden);
    // The file holds the identifier as upper-case text, so a comparison with it depends on case.
    EXPECT_EQ(f.stored().monitoredDeviceUUID, deviceId(2).upperText());
    EXPECT_EQ(model.scanCountText(), "2 devices");
}

TEST(BluetoothViewModel, ARadioThatEndsTheScanLeavesTheRowsFrozenAndADeviceThatLeftCannotBeChosen) {
    BluetoothModelFixture f;
    auto& model = f.make();
    model.setDevicePickerPresented(true);
    model.startScan();
    f.advertise(1, -60, "Phone");
    f.loop.advance(1);
    // A copy, because the new scan further down empties the list this row comes from. at() throws
    // on an empty list, so a missing row fails the test cleanly.
    const BLEDevice phone = model.displayedDevices().at(0);
    // Bluetooth is switched off: the manager says it is not scanning any more.
    f.central().setState(platform::BluetoothCentralState::poweredOff);
    // Only the manager's flag changes; nobody calls the model. It has to notice the end of the
    // scan through its subscription and reach the same panel state as after a stop by the user.
    f.manager->isScanning = false;
    f.loop.poll();
    EXPECT_EQ(model.scanPanelState(), ModelPanel::results);
    EXPECT_EQ(f.shownNames(), (std::vector<std::string>{"Phone"}));

    // A new scan forgets the device; choosing the old row changes nothing and keeps the picker.
    model.startScan();
    // Taken after the scan has started, so only a save made by selectDevice() could change it.
    const int writes = f.writes;
    model.selectDevice(phone);
    EXPECT_TRUE(model.isDevicePickerPresented());
    // The old row names a device the manager no longer knows, so nothing may become followed.
    EXPECT_FALSE(f.manager->monitoredDevice.get());
    EXPECT_EQ(f.writes, writes);
}

TEST(BluetoothViewModel, ClosingAndReopeningThePageTidiesThePanel) {
    BluetoothModelFixture f;
    auto& model = f.make();
    // Feature off, nothing followed: the page closes the picker and ends the scan.
    model.setDevicePickerPresented(true);
    model.startScan();
    // Appearing also serves as a clean-up: a picker left open while the feature is off is closed
    // and its scan stopped, and the page does not count as visible.
    model.viewDidAppear();
    EXPECT_FALSE(model.isDevicePickerPresented());
    EXPECT_EQ(model.scanPanelState(), ModelPanel::hidden);
    EXPECT_FALSE(f.central().scanning);
    EXPECT_FALSE(model.isViewVisible());

    // On, with the picker open: its scan goes on.
    f.monitor();
    model.setDevicePickerPresented(true);
    model.startScan();
    model.viewDidAppear();
    EXPECT_TRUE(model.isScanning());
    EXPECT_TRUE(model.isViewVisible());

    // The remove action forgets the device, stores that and closes the picker.
    model.removeMonitoredDevice();
    f.loop.poll();
    EXPECT_FALSE(model.monitoredDevice());
    // Read back from the file: the identifier must be gone there too, or the next launch would
    // follow the device again.
    EXPECT_FALSE(f.stored().monitoredDeviceUUID);
    EXPECT_FALSE(model.isDevicePickerPresented());
    EXPECT_EQ(model.scanPanelState(), ModelPanel::hidden);
}

TEST(BluetoothViewModel, TheTextsFollowTheStateTheyName) {
    BluetoothModelFixture f;
    auto& model = f.make();
    const InterfaceTexts texts;
    using RadioState = platform::BluetoothCentralState;
    // Resetting has no text of its own and shares the one for unknown.
    const std::vector<std::pair<RadioState, const char*>> states{
        {RadioState::unknown, "bluetooth.state.unknown"},
        {RadioState::resetting, "bluetooth.state.unknown"},
        {RadioState::unsupported, "bluetooth.state.unsupported"},
        {RadioState::unauthorized, "bluetooth.state.unauthorized"},
        {RadioState::poweredOff, "bluetooth.state.off"},
        {RadioState::poweredOn, "bluetooth.state.on"},
    };
    for (const auto& [state, key] : states) {
        f.manager->bluetoothState = state;
        // The radio state reaches the model through the loop, so the text is read only after a
        // poll.
        f.loop.poll();
        EXPECT_EQ(model.bluetoothStateText(), texts(key)) << key;
    }
    EXPECT_EQ(model.deviceButtonTitle(), texts("bluetooth.scan.start"));
    f.monitor();
    // With a device followed, the same button offers to change it instead of starting a first
    // scan.
    EXPECT_EQ(model.deviceButtonTitle(), texts("bluetooth.device.change"));
    // Only the identifier is set, so the eight characters in the expected label can come from
    // nowhere else.
    const BLEDevice nameless{.id = deviceId(0xAB)};
    EXPECT_EQ(model.displayName(nameless),
              texts.format("bluetooth.device.unknown", {std::string("12345678")}));
}

}  // namespace
