// The Bluetooth and keep-awake pages on Qt's offscreen platform, driven as a user would: each
// control changes the proximity or keep-awake service and what is stored, the device picker
// scans, lists and chooses, the unlock password is asked for and removed, the pages turn round
// for Arabic, and each leaves a screenshot under the build folder.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <fstream>
#include <sstream>

#include "Base/Json.hpp"
#include "OffscreenApplication.hpp"
#include "Orvantis/App/AppControllerFixture.hpp"
#include "Orvantis/Bluetooth/BluetoothFixture.hpp"
#include "Orvantis/KeepAwake/KeepAwakeManager.hpp"
#include "Orvantis/KeepAwake/KeepAwakeStandIns.hpp"
#include "Orvantis/KeepAwake/LogindKeepAwakeAssertion.hpp"
#include "Orvantis/UI/PreferencesWindowSession.hpp"
#include "Orvantis/UI/Qt/QtApplicationShell.hpp"
#include "Orvantis/UI/Qt/QtPreferencesWindow.hpp"
#include "Platform/Linux/BluezBluetoothRadio.hpp"
#include "PreferencesWindowSteps.hpp"
#include "Support/BusScript.hpp"
#include "Support/PollUntil.hpp"
#include "Support/Rig.hpp"
#include "ThemeContrast.hpp"

namespace {

using namespace orvanta;
using bluetoothtests::deviceId;

struct ProximityPagesFixture : qttest::PreferencesWindowSteps<ProximityPagesFixture> {
    QApplication& application = qttest::offscreenApplication();
    apptest::AppControllerFixture app;
    AppController& controller = app.launch();
    // The proximity manager over a scripted radio, on the window's loop.
    platform::ScriptedBluetoothRadio radio;
    platform::SimulatedLockScreen screen;
    platform::ScriptedProcessExecutor runner;
    std::shared_ptr<platform::MemorySecretStore> store = std::make_shared<platform::MemorySecretStore>();
    platform::FixedEnvironment environment;
    bluetoothtests::ScriptedMedia media;
    // The command for switching off the display goes to the scripted runner above and not to a
    // real process.
    SystemControl system{SystemControl::Collaborators{
        .loop = app.v.loop,
        .screen = screen,
        .runner = runner,
        .worker = std::make_shared<base::InlineWork>(),
        .displaySleep = {.executable = "/usr/bin/xset", .arguments = {"dpms", "force", "off"}},
    }};
    // Stays empty unless the constructor is given a bus address, and then takes the place of the
    // scripted radio. It is declared before the manager that keeps a reference to it, so it is
    // destroyed after that manager.
    std::unique_ptr<platform::BluezBluetoothRadio> bluez;
    std::unique_ptr<BluetoothWakeManager> bluetooth;
    std::shared_ptr<platform::UserDefaults> keepAwakeDefaults = platform::UserDefaults::memory();
    // Shared with the manager, so a test can change what it answers, or read its counter, after
    // the manager has been built.
    std::shared_ptr<keepawaketests::ScriptedLidDaemon> daemon =
        std::make_shared<keepawaketests::ScriptedLidDaemon>();
    std::shared_ptr<keepawaketests::InstantAssertion> idle =
        std::make_shared<keepawaketests::InstantAssertion>();
    // A pointer, since the manager can be made only when the constructor knows which idle-sleep
    // assertion to give it.
    std::unique_ptr<KeepAwakeManager> keepAwakeManager;
    QtApplicationShell shell{app.v.loop, true};
    std::shared_ptr<platform::UserDefaults> languageDefaults = platform::UserDefaults::memory();
    LocalizationManager localization{languageDefaults, StringCatalog::builtIn(),
                                     [] { return std::vector<std::string>{"en"}; },
                                     [] { return std::string("en_US"); }};
    // Runs when a window is made, by which time the constructor has filled both manager pointers;
    // calling show() any earlier would pass null. The Bluetooth manager is handed over twice, in
    // two different roles.
    PreferencesWindowSession session{[this](int tab) {
        return std::make_unique<PreferencesWindowController>(
            tab, PreferencesWindowCollaborators{
                     .clock = app.v.clock,
                     .shell = shell,
                     .localization = &localization,
                     .services = {.configuration = controller.configurationManager(),
                                  .pairing = controller.pairingManager()},
                     .bluetooth = bluetooth.get(),
                     .bluetoothDevices = bluetooth.get(),
                     .keepAwake = keepAwakeManager.get(),
                 });
    }};

    // The real radio and idle-sleep assertion where a test brings them; scripted ones otherwise.
    explicit ProximityPagesFixture(std::string bluezBus = {},
                                   std::shared_ptr<KeepAwakeIdleSleepControlling> realIdle = nullptr) {
        // An empty address leaves this pointer empty, and the manager below then gets the scripted
        // radio.
        if (!bluezBus.empty())
            bluez = std::make_unique<platform::BluezBluetoothRadio>(
                app.v.loop, platform::BluezBluetoothRadio::Options{.busAddress = bluezBus});
        // The two radios are of different types, so the cast turns the first into a reference to
        // their common base; the conditional then yields a reference and copies neither. The
        // passwords go to the in-memory store under the account name tester, which a test must use
        // as well when it puts one there itself.
        bluetooth = std::make_unique<BluetoothWakeManager>(BluetoothWakeManager::Collaborators{
            .clock = app.v.clock,
            .radio = bluez ? static_cast<platform::BluetoothRadio&>(*bluez) : radio,
            .system = system,
            .passwordManager = std::make_unique<PasswordManager>(PasswordManager::Collaborators{
                .loop = app.v.loop,
                .store = store,
                .keychainQueue = std::make_shared<testsupport::LoopQueue>(app.v.loop),
                .environment = environment,
                .account = "tester",
            }),
            .media = media,
        });
        keepAwakeManager = std::make_unique<KeepAwakeManager>(
            keepAwakeDefaults, app.v.clock,
            KeepAwakeManager::Collaborators{daemon, realIdle ? realIdle : idle,
                                            std::make_shared<keepawaketests::InstantAssertion>(),
                                            std::make_shared<keepawaketests::QuietDisplaySession>()});
        // Started once both pointers are set and before any window can ask for its state.
        keepAwakeManager->start();
        // The questions the application asks for the unlock password, as the delegate wires them.
        bluetooth->passwords().setPrompts(
            [this](auto answered) {
                // The answer arrives after this function has returned, so the callback is moved
                // into the shell, which calls it later.
                shell.askForSecret({"Password", "Enter it", "Password", "OK", "Cancel"}, std::move(answered));
            },
            [this](auto confirmed) {
                // Button 0 is Delete and button 1 is Cancel, so just index 0 counts as a yes.
                // Cancel is also named as the cancelling button, so leaving the alert without
                // choosing is a no. The callback is captured by copy because it has to outlive
                // this function.
                shell.showAlert(
                    {.title = "Delete?", .message = "", .buttons = {"Delete", "Cancel"}, .cancelButton = 1},
                    [confirmed](std::size_t button) { confirmed(button == 0); });
            });
        // Lets the work that the managers queued while starting run before the test body begins.
        settle();
    }
    ~ProximityPagesFixture() {
        // Here the managers and the session still exist, so what the quit sets off can run to its
        // end against live objects.
        shell.quit(0);
        settle();
    }
    KeepAwakeManager& keepAwake() { return *keepAwakeManager; }
    void turnLoop() { app.v.poll(); }
    // Picks an entry by the number of seconds it stands for and not by its words, so it works in
    // every language. A failed ASSERT leaves this function but not the test that called it.
    void choose(const char* menu, std::int64_t seconds) {
        auto* box = find<QComboBox>(menu);
        ASSERT_NE(box, nullptr);
        // findData() gives -1 when no entry holds the value, and the check that follows then stops
        // before an index is used.
        const int index = box->findData(QVariant::fromValue<qlonglong>(seconds));
        ASSERT_GE(index, 0);
        box->setCurrentIndex(index);
        // Qt sends activated when the user picks an entry, but not when code sets the index. It is
        // sent by hand here, so a page that listens for the user's choice hears of it.
        Q_EMIT box->activated(index);
        settle();
    }
    // The Bluetooth settings as the file on disk holds them.
    base::Json storedBluetooth() {
        // The file is read from disk on each call, so a check through this proves that a change
        // was written out and not merely held by the manager.
        std::ifstream file(controller.configurationManager()->effectiveConfigFileURL());
        std::stringstream text;
        text << file.rdbuf();
        return base::Json::parse(text.str())["bluetoothWake"];
    }
    // Passes one sighting through the scripted radio, moves the clock on by one and turns the
    // loop, so that timed work is done before the page is looked at. It has no effect on a fixture
    // built with a real bus, whose manager listens to the other radio.
    void advertise(std::uint8_t device, std::int64_t rssi, const std::string& name) {
        radio.last->advertise(deviceId(device), rssi, name);
        app.v.advance(1);
        settle();
    }
};

TEST(QtBluetoothPage, EachControlChangesTheManagerAndTheStoredSettings) {
    ProximityPagesFixture f;
    f.session.show(preferencesTabBluetooth, false);
    EXPECT_EQ(f.find<QCheckBox>("wakeDisplaySwitch"), nullptr) << "switched off: the header alone";
    f.click(f.find<QCheckBox>("bluetoothEnabledSwitch"));
    EXPECT_TRUE(f.bluetooth->isEnabled());
    EXPECT_TRUE(f.storedBluetooth()["enabled"].get<bool>());
    f.screenshot("bluetooth-tab");

    // Presses a switch and compares three places with the opposite of the value before: the
    // manager, the file and the drawn box. The value is passed as a function and not as a result,
    // because it has to be read once before the press and once after it.
    const auto toggled = [&](const char* name, const char* key, auto read) {
        SCOPED_TRACE(name);
        const bool before = read();
        f.click(f.find<QCheckBox>(name));
        EXPECT_EQ(read(), !before);
        EXPECT_EQ(f.storedBluetooth()[key].get<bool>(), !before);
        EXPECT_EQ(f.find<QCheckBox>(name)->isChecked(), !before) << "redrawn from the model";
    };
    toggled("wakeDisplaySwitch", "wakeOnProximity", [&] { return f.bluetooth->wakeOnProximity(); });
    toggled("lockScreenSwitch", "lockOnAway", [&] { return f.bluetooth->lockOnAway; });
    toggled("pauseMediaSwitch", "pauseMediaOnLock", [&] { return f.bluetooth->pauseMediaOnLock; });
    EXPECT_FALSE(f.find<QCheckBox>("autoUnlockSwitch")->isEnabled()) << "no device is followed";

    f.choose("proximityTimeoutMenu", 10);
    // The manager keeps the time as a floating-point number, while the file is read as a whole
    // one.
    EXPECT_EQ(f.bluetooth->proximityTimeout, 10.0);
    EXPECT_EQ(f.storedBluetooth()["proximityTimeout"].get<int>(), 10);

    EXPECT_EQ(f.find<QSlider>("unlockThresholdSlider"), nullptr) << "the advanced card starts collapsed";
    f.click(f.find<QPushButton>("advancedToggle"));
    // The slider did not exist until the press on the toggle above, so it can be looked up only
    // now.
    auto* unlock = f.find<QSlider>("unlockThresholdSlider");
    ASSERT_NE(unlock, nullptr);
    // The near threshold cannot go below the away one (-80): it stops there.
    unlock->setValue(2);  // -90
    // Each position is a step of 5 dBm counted from -100, so position 2 asked for -100 + 10 = -90.
    // The away threshold is -80, and that is where the manager has to stop.
    f.settle();
    EXPECT_EQ(f.bluetooth->unlockRSSI, -80);
    EXPECT_EQ(f.find<QLabel>("unlockThresholdSliderValue")->text().contains("-80 dBm"), true);
    // Both sliders are found by name again, since the page may have been redrawn when the value
    // was held back. Position 4 is -80, the value already in force, so this movement must not
    // disturb the near threshold.
    f.find<QSlider>("lockThresholdSlider")->setValue(4);     // -80 → -80: unchanged
    f.find<QSlider>("unlockThresholdSlider")->setValue(10);  // -50
    f.settle();
    EXPECT_EQ(f.bluetooth->unlockRSSI, -50);
    // The value reaches the file as dBm and not as the position of the slider, which is 10 here.
    EXPECT_EQ(f.storedBluetooth()["unlockRSSI"].get<int>(), -50);
    toggled("passiveModeSwitch", "passiveMode", [&] { return f.bluetooth->passiveMode(); });
    f.choose("signalLostTimeoutMenu", 300);
    EXPECT_EQ(f.storedBluetooth()["signalLostTimeout"].get<int>(), 300);
    f.screenshot("bluetooth-tab-advanced");

    // Switching the feature off hides the cards again.
    f.click(f.find<QCheckBox>("bluetoothEnabledSwitch"));
    EXPECT_FALSE(f.bluetooth->isEnabled());
    EXPECT_EQ(f.find<QCheckBox>("wakeDisplaySwitch"), nullptr);
}

// A threshold dragged past the other one is held at it by the model; when it was already held
// there nothing new is stored, and the knob must still go back to the stored value.
TEST(QtBluetoothPage, AThresholdDroppedPastTheOtherShowsWhereItIsHeld) {
    ProximityPagesFixture f;
    // Switched on through the manager before the window is shown, so the page is built with its
    // cards and no press on the switch is needed.
    f.bluetooth->setEnabled(true);
    f.session.show(preferencesTabBluetooth, false);
    f.click(f.find<QPushButton>("advancedToggle"));
    // The slider's scale turned round: -80 gives 4, -95 gives 1 and -40 gives 12. The division
    // leaves no remainder as long as the value is a multiple of 5, as all the values below are.
    const auto positionOf = [](int dBm) { return (dBm + 100) / 5; };
    // Plays a drag in its three parts, so the slider sends its signals for pressed, moved and
    // released as it would under a mouse. A single setValue() would leave out the release, and
    // what the page does when the knob is let go is the point of this test.
    const auto drop = [&](const char* name, int dBm) {
        auto* slider = f.find<QSlider>(name);
        ASSERT_NE(slider, nullptr);
        slider->setSliderDown(true);
        slider->setSliderPosition(positionOf(dBm));
        slider->setSliderDown(false);
        f.settle();
    };
    // The order counts: the third row is held at -80 because the first two have left the near
    // threshold there.
    const struct {
        const char* slider;
        int dropped;
        int held;
    } drops[] = {
        {"unlockThresholdSlider", -90, -80},  // the near threshold stops at the away one (-80)
        {"unlockThresholdSlider", -95, -80},  // already held there: nothing new is stored
        {"lockThresholdSlider", -40, -80},    // the away one stops at the near one, now -80
    };
    for (const auto& [name, dropped, held] : drops) {
        SCOPED_TRACE(std::string(name) + " dropped at " + std::to_string(dropped));
        drop(name, dropped);
        auto* slider = f.find<QSlider>(name);
        // The stored value and the knob's position are two things in Qt and can differ while a
        // knob is held, so a value that is right does not prove that the knob went back.
        EXPECT_EQ(slider->value(), positionOf(held));
        EXPECT_EQ(slider->sliderPosition(), positionOf(held));
        EXPECT_TRUE(f.find<QLabel>((std::string(name) + "Value").c_str())
                        ->text()
                        .contains(QString("%1 dBm").arg(held)));
    }
    EXPECT_EQ(f.bluetooth->unlockRSSI, -80);
    EXPECT_EQ(f.bluetooth->lockRSSI, -80);
    f.screenshot("bluetooth-advanced-held");
}

TEST(QtBluetoothPage, ThePickerScansListsAndChoosesAndAClickOutsideClosesIt) {
    ProximityPagesFixture f;
    f.bluetooth->setEnabled(true);
    f.session.show(preferencesTabBluetooth, false);
    f.click(f.find<QPushButton>("chooseDeviceButton"));
    ASSERT_NE(f.find<QWidget>("devicePicker"), nullptr);
    EXPECT_NE(f.find<QWidget>("scanSpinner"), nullptr);
    EXPECT_NE(f.find<QLabel>("scanEmpty"), nullptr);
    // Opening the picker is enough to start the scan; no scan button was pressed.
    EXPECT_TRUE(f.radio.last->scanning);

    f.advertise(1, -45, "Phone");
    f.advertise(2, -85, "A rather long name of a tablet that does not fit on one line of the picker");
    // Two sightings of two devices. A weak signal such as -85 is listed like a strong one.
    EXPECT_EQ(f.find<QLabel>("scanCount")->text(), "2 devices");
    f.screenshot("bluetooth-picker");

    // A click outside closes the picker and ends the scan.
    auto* backdrop = f.find<QWidget>("pickerBackdrop");
    ASSERT_NE(backdrop, nullptr);
    // mouseClick() would otherwise aim at the middle of the backdrop, where the picker may be; 5,
    // 5 is close to its corner.
    QTest::mouseClick(backdrop, Qt::LeftButton, {}, QPoint(5, 5));
    f.settle();
    EXPECT_EQ(f.find<QWidget>("devicePicker"), nullptr);
    EXPECT_FALSE(f.radio.last->scanning);

    f.click(f.find<QPushButton>("chooseDeviceButton"));
    // Closing the picker ended the scan, so the phone has to be sighted again for the new picker.
    f.advertise(1, -45, "Phone");
    // The row's name ends in the device's identifier in capitals, the same text that is later
    // found in the settings file.
    auto* row = f.find<QWidget>(("deviceRow-" + deviceId(1).upperText()).c_str());
    ASSERT_NE(row, nullptr);
    // Searched for inside this row, so that a button belonging to another device cannot be taken.
    f.click(row->findChild<QPushButton*>("selectDevice"));
    EXPECT_EQ(f.find<QWidget>("devicePicker"), nullptr) << "choosing closes the picker";
    ASSERT_TRUE(f.bluetooth->monitoredDevice.get());
    EXPECT_EQ(f.storedBluetooth()["monitoredDeviceUUID"].get<std::string>(), deviceId(1).upperText());
    EXPECT_EQ(f.find<QLabel>("bluetoothDeviceName")->text(), "Phone");
    // The counterpart to the page without a device, where this switch is disabled.
    EXPECT_TRUE(f.find<QCheckBox>("autoUnlockSwitch")->isEnabled());

    // With a device followed the picker offers to remove it.
    f.click(f.find<QPushButton>("chooseDeviceButton"));
    f.click(f.find<QPushButton>("removeDeviceButton"));
    EXPECT_FALSE(f.bluetooth->monitoredDevice.get());
    // The entry is removed and not stored as an empty text, so a missing key is what stands for no
    // device.
    EXPECT_FALSE(f.storedBluetooth().contains("monitoredDeviceUUID"));
    EXPECT_EQ(f.find<QWidget>("devicePicker"), nullptr);
}

// The device picker with a strong and a weak signal (each in its colour) over a followed device,
// whose removal is offered in red: everything reads in a light and a dark theme, and after the
// theme changes under the open picker.
TEST(QtBluetoothPage, ThePickerReadsInALightAndADarkTheme) {
    // The list in the loop's head asks for the application's style, so the application has to
    // exist before that line.
    qttest::offscreenApplication();
    for (const auto& [theme, palette] :
         {std::pair<const char*, QPalette>{"light", QApplication::style()->standardPalette()},
          std::pair<const char*, QPalette>{"dark", qttest::darkThemePalette()}}) {
        // Comes before the fixture, so the window is built under this palette. Locals are
        // destroyed in reverse order, so the window is also gone before the palette's holder is.
        qttest::ThemedApplication themed(palette);
        ProximityPagesFixture f;
        f.bluetooth->setEnabled(true);
        f.session.show(preferencesTabBluetooth, false);
        f.click(f.find<QPushButton>("chooseDeviceButton"));
        f.advertise(1, -45, "Phone");
        auto* row = f.find<QWidget>(("deviceRow-" + deviceId(1).upperText()).c_str());
        ASSERT_NE(row, nullptr);
        f.click(row->findChild<QPushButton*>("selectDevice"));
        // Choosing a device closes the picker. It is opened a second time so that it now stands
        // over a followed device and offers the removal.
        f.click(f.find<QPushButton>("chooseDeviceButton"));
        f.advertise(1, -45, "Phone");
        // With -45 for the phone and -92 here, a strong and a weak signal are on the page
        // together.
        f.advertise(2, -92, "Tablet");
        ASSERT_NE(f.find<QWidget>("devicePicker"), nullptr);
        // Each fault is reported as a failure of its own, so one run lists all the texts that
        // cannot be read and does not stop at the first.
        for (const auto& fault : qttest::unreadableIn(f.window())) ADD_FAILURE() << theme << ": " << fault;
        // Changes to the opposite theme while the picker is open. The theme's name is a plain
        // character pointer, and making one side a std::string has the words compared and not the
        // addresses.
        QApplication::setPalette(theme == std::string("light") ? qttest::darkThemePalette()
                                                               : QApplication::style()->standardPalette());
        f.settle();
        for (const auto& fault : qttest::unreadableIn(f.window()))
            ADD_FAILURE() << theme << ", then switched: " << fault;
    }
}

// On Linux a menu's accessible name is its current choice ("5 s"); what it is for comes from its
// label, the row's text.
TEST(QtBluetoothPage, TheTimeOutMenusAreLabelledByTheirRows) {
    ProximityPagesFixture f;
    f.bluetooth->setEnabled(true);
    f.session.show(preferencesTabBluetooth, false);
    // The advanced card starts collapsed and its controls do not exist until it is opened, so this
    // comes before the menus are looked up.
    f.click(f.find<QPushButton>("advancedToggle"));
    const InterfaceTexts texts(&f.localization);
    for (const auto& [menu, key] : {std::pair{"proximityTimeoutMenu", "bluetooth.timeout.proximity"},
                                    std::pair{"signalLostTimeoutMenu", "bluetooth.timeout.signalLost"}}) {
        auto* box = f.find<QComboBox>(menu);
        ASSERT_NE(box, nullptr) << menu;
        EXPECT_EQ(ProximityPagesFixture::accessibleLabel(box).toStdString(), texts(key)) << menu;
    }
}

// A radio that is absent, refused or off never scans: the picker says which, without a spinner
// and without a scan button that could only pretend.
TEST(QtBluetoothPage, ThePickerOfARadioThatCannotScanSaysWhyInsteadOfScanning) {
    using State = platform::BluetoothCentralState;
    const struct {
        State state;
        const char* text;
    } radios[] = {{State::unsupported, "bluetooth.state.unsupported"},
                  {State::unauthorized, "bluetooth.state.unauthorized"},
                  {State::poweredOff, "bluetooth.state.off"}};
    for (const auto& [state, key] : radios) {
        SCOPED_TRACE(key);
        // A new fixture for each state, so nothing left by the picker before can be taken for this
        // one's.
        ProximityPagesFixture f;
        f.bluetooth->setEnabled(true);
        // Set after the manager was switched on, so that switching on cannot write over it, and
        // before the window is shown, so that the picker opens with it.
        f.bluetooth->bluetoothState = state;
        f.session.show(preferencesTabBluetooth, false);
        f.click(f.find<QPushButton>("chooseDeviceButton"));
        ASSERT_NE(f.find<QWidget>("devicePicker"), nullptr);
        EXPECT_EQ(f.find<QWidget>("scanSpinner"), nullptr);
        EXPECT_EQ(f.find<QLabel>("scanStatus")->text().toStdString(), InterfaceTexts(&f.localization)(key));
        // The button is still there but disabled, so find() must give a widget here and not null.
        EXPECT_FALSE(f.find<QPushButton>("scanButton")->isEnabled());
        if (state == State::unsupported) f.screenshot("bluetooth-picker-unavailable");
    }
}

// Walks the accessibility tree depth first and stops at the first node with both the role and the
// name. A null child counts as not found. The depth starts at 0 and a node beyond 60 is given up,
// so a tree that loops back on itself ends the search and does not overflow the stack.
bool proximityHoldsAccessible(QAccessibleInterface* node, QAccessible::Role role, const QString& name,
                              int depth = 0) {
    if (!node || depth > 60) return false;
    if (node->role() == role && node->text(QAccessible::Name) == name) return true;
    for (int index = 0; index < node->childCount(); ++index)
        if (proximityHoldsAccessible(node->child(index), role, name, depth + 1)) return true;
    return false;
}

// The open picker is a popover: the keyboard is inside it and stays there, Escape closes it, the
// page under it takes no input, and screen readers find it as a dialog.
TEST(QtBluetoothPage, TheOpenPickerHoldsTheKeyboardAndScreenReadersFindIt) {
    ProximityPagesFixture f;
    f.bluetooth->setEnabled(true);
    f.session.show(preferencesTabBluetooth, false);
    f.click(f.find<QPushButton>("chooseDeviceButton"));
    f.advertise(1, -45, "Phone");
    f.advertise(2, -70, "Tablet");
    auto* picker = f.find<QWidget>("devicePicker");
    ASSERT_NE(picker, nullptr);
    // Asks the window for its focus widget and not the application, whose answer depends on which
    // window is active. It is a function because the focus moves with each key.
    const auto focused = [&] { return f.window().focusWidget(); };
    ASSERT_TRUE(picker->isAncestorOf(focused())) << "opening the picker gives it the keyboard";
    // Five steps back follow four forward, so the focus also goes backwards past the place where
    // it began and must still stay inside the picker.
    for (const auto key : {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Backtab,
                           Qt::Key_Backtab, Qt::Key_Backtab, Qt::Key_Backtab, Qt::Key_Backtab}) {
        QTest::keyClick(focused(), key);
        f.settle();
        ASSERT_TRUE(picker->isAncestorOf(focused()))
            << "Tab left the picker for " << focused()->objectName().toStdString();
    }
    f.advertise(3, -60, "Watch");
    // The picker is looked up again because the new device may have had it rebuilt; the keyboard
    // must then be inside the picker that is there now.
    EXPECT_TRUE(f.find<QWidget>("devicePicker")->isAncestorOf(focused()))
        << "new rows keep the keyboard inside";
    auto* covered = f.find<QCheckBox>("wakeDisplaySwitch");
    EXPECT_FALSE(covered->isEnabled()) << "the page under the picker takes no input";

    const QString title =
        QString::fromStdString(InterfaceTexts(&f.localization)("bluetooth.device.pickerTitle"));
    // The search starts at the window, so the picker has to be joined to the window's
    // accessibility tree. A dialog that has an interface but hangs outside the tree would not be
    // found by a screen reader.
    EXPECT_TRUE(proximityHoldsAccessible(QAccessible::queryAccessibleInterface(&f.window()),
                                         QAccessible::Dialog, title));
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(f.find<QWidget>("devicePicker"))->state().modal);
    f.screenshot("bluetooth-picker-open");

    QTest::keyClick(focused(), Qt::Key_Escape);
    f.settle();
    EXPECT_EQ(f.find<QWidget>("devicePicker"), nullptr);
    EXPECT_FALSE(f.radio.last->scanning);
    // Asked of the page as it is after closing, by name, and not through the pointer taken while
    // it was covered.
    EXPECT_TRUE(f.find<QCheckBox>("wakeDisplaySwitch")->isEnabled());
    // The keyboard is back on the button that opened the picker, and Tab goes on from there to a
    // control, never to the page's unnamed frame.
    ASSERT_NE(focused(), nullptr);
    EXPECT_EQ(focused()->objectName(), "chooseDeviceButton");
    // The walk has a fixed length and does not wait for the focus to come round, so a focus that
    // sticks cannot keep the test running for ever.
    for (int step = 0; step < 12; ++step) {
        QTest::keyClick(focused(), Qt::Key_Tab);
        f.settle();
        ASSERT_NE(focused(), nullptr);
        // The page's frame is a scroll area, so a cast that succeeds means that the focus stopped
        // on the frame and not on a control.
        EXPECT_EQ(qobject_cast<QAbstractScrollArea*>(focused()), nullptr)
            << "Tab stopped on " << focused()->objectName().toStdString();
        EXPECT_FALSE(QAccessible::queryAccessibleInterface(focused())->text(QAccessible::Name).isEmpty())
            << "an unnamed stop: " << focused()->metaObject()->className();
    }
}

TEST(QtBluetoothPage, NoScanOutlivesThePageAndItsAdvancedCardStartsCollapsedEachTime) {
    ProximityPagesFixture f;
    f.bluetooth->setEnabled(true);
    f.session.show(preferencesTabBluetooth, false);
    f.click(f.find<QPushButton>("advancedToggle"));
    ASSERT_NE(f.find<QSlider>("unlockThresholdSlider"), nullptr);
    f.click(f.find<QPushButton>("chooseDeviceButton"));
    // The scan has to be running before the page is left, or its end below would prove nothing.
    ASSERT_TRUE(f.radio.last->scanning);
    f.click(f.find<QPushButton>("sidebar-4"));
    EXPECT_FALSE(f.radio.last->scanning) << "leaving the page ends the picker's scan";
    f.click(f.find<QPushButton>("sidebar-1"));
    EXPECT_EQ(f.find<QWidget>("devicePicker"), nullptr);
    // The card was open when the page was left. That it is closed now shows that this state
    // belongs to the page and is not kept anywhere else.
    EXPECT_EQ(f.find<QSlider>("unlockThresholdSlider"), nullptr) << "a page built anew starts collapsed";
    // The manager switching the feature off (the phone's command) closes an open picker too.
    f.click(f.find<QPushButton>("chooseDeviceButton"));
    // Changed on the manager and not through the page's switch, so the page has to notice it
    // without a press of its own.
    f.bluetooth->setEnabled(false);
    f.settle();
    EXPECT_EQ(f.find<QWidget>("devicePicker"), nullptr);
    EXPECT_FALSE(f.radio.last->scanning);
}

TEST(QtBluetoothPage, TheUnlockPasswordIsAskedForStoredAndRemovedWithoutBeingShown) {
    ProximityPagesFixture f;
    f.bluetooth->setEnabled(true);
    f.session.show(preferencesTabBluetooth, false);
    EXPECT_EQ(f.find<QWidget>("passwordRow"), nullptr) << "neither auto-unlock nor a password";
    // Puts a password into the store directly, as one kept from before. It must use the same
    // service name, account and label as the manager.
    f.store->store(platform::SecretItem{PasswordManager::serviceName(f.environment), "tester",
                                        std::string(PasswordManager::label)},
                   "old");
    // The store was written without the manager's knowledge, so the flag is raised by hand; the
    // row appears because of this flag.
    f.bluetooth->passwords().hasStoredPassword = true;
    f.settle();
    ASSERT_NE(f.find<QPushButton>("deletePasswordButton"), nullptr);
    f.click(f.find<QPushButton>("changePasswordButton"));
    auto* dialog = f.shell.secretDialog();
    ASSERT_NE(dialog, nullptr);
    auto* field = dialog->findChild<QLineEdit*>("secretField");
    // This mode draws dots in place of the letters typed.
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    QTest::keyClicks(field, "s3cret");
    QTest::mouseClick(dialog->findChild<QPushButton*>("secretOk"), Qt::LeftButton);
    f.settle();
    // Read back through the manager, which shows that the new password has taken the place of the
    // old one.
    EXPECT_EQ(f.bluetooth->passwords().readPassword(), "s3cret");

    f.click(f.find<QPushButton>("deletePasswordButton"));
    auto alerts = f.shell.openAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    QAbstractButton* confirm = nullptr;
    // Found by its text, which is the fixed English word given in the fixture's alert and does not
    // depend on the language of the window.
    for (auto* button : alerts.front()->buttons())
        if (button->text() == "Delete") confirm = button;
    ASSERT_NE(confirm, nullptr);
    QTest::mouseClick(confirm, Qt::LeftButton);
    f.settle();
    // Removal has to empty the store as well as hide the row: with no password and without
    // auto-unlock there is nothing left for the row to show.
    EXPECT_FALSE(f.bluetooth->passwords().readPassword());
    EXPECT_EQ(f.find<QWidget>("passwordRow"), nullptr);
}

TEST(QtBluetoothPage, AMissingAdapterIsSaidInWordsAndThePageTurnsRoundForArabic) {
    ProximityPagesFixture f;
    // The language is set before the window exists, so the page is built in Arabic and not turned
    // round afterwards.
    f.localization.setSelectedLanguage(AppLanguage::ar);
    f.bluetooth->setEnabled(true);
    // What the BlueZ central reports without an adapter or without the service.
    f.bluetooth->bluetoothState = platform::BluetoothCentralState::unsupported;
    f.session.show(preferencesTabBluetooth, false);
    auto* hint = f.find<QLabel>("bluetoothAccessHint");
    ASSERT_NE(hint, nullptr);
    // The command stands in Latin letters in every language, so it can be looked for in an Arabic
    // text.
    EXPECT_TRUE(hint->text().contains("systemctl start bluetooth"));
    EXPECT_EQ(f.window().currentPage()->layoutDirection(), Qt::RightToLeft);
    f.screenshot("bluetooth-tab-rtl");
    // A second show on the open window goes to the tab asked for, since false means that the
    // remembered one is not brought back.
    f.session.show(preferencesTabKeepAwake, false);
    EXPECT_EQ(f.window().currentPage()->layoutDirection(), Qt::RightToLeft);
    f.screenshot("keep-awake-tab-rtl");
}

// The link graphic is a picture of the phone reaching the computer, not text: it keeps its
// left-to-right order and its waves their direction in a right-to-left window.
TEST(QtBluetoothPage, TheLinkGraphicStaysLeftToRightInArabic) {
    ProximityPagesFixture f;
    f.localization.setSelectedLanguage(AppLanguage::ar);
    f.bluetooth->setEnabled(true);
    f.session.show(preferencesTabBluetooth, false);
    auto* waves = f.find<QLabel>("signalWaves");
    ASSERT_NE(waves, nullptr);
    EXPECT_EQ(f.window().currentPage()->layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(waves->layoutDirection(), Qt::LeftToRight) << "the waves are drawn unmirrored";
    // Only the direct children, in the order in which they were added. A label nested deeper would
    // shift the places, and the checks below take the first as the phone and the third as the
    // computer.
    const auto pictures = waves->parentWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(pictures.size(), 3);
    // x grows to the right in a mirrored window too, so comparing it gives the true order on the
    // screen.
    EXPECT_LT(pictures[0]->x(), waves->x()) << "the phone on the left";
    EXPECT_LT(waves->x(), pictures[2]->x()) << "the computer on the right";
    // Without a phone in the icon theme the graphic draws one, never the style's optical disc.
    auto* phone = f.find<QLabel>("linkPhone");
    ASSERT_NE(phone, nullptr);
    const QImage drawn = phone->pixmap().toImage();
    EXPECT_FALSE(drawn.isNull());
    // Both pictures are brought to the same format first. Qt treats images of different formats as
    // unequal, so without this the check could pass although the same disc was drawn.
    EXPECT_NE(drawn.convertToFormat(QImage::Format_ARGB32), phone->style()
                                                                ->standardIcon(QStyle::SP_DriveCDIcon)
                                                                .pixmap(27, 27)
                                                                .toImage()
                                                                .convertToFormat(QImage::Format_ARGB32));
    f.screenshot("bluetooth-tab-link-ar");
}

TEST(QtKeepAwakePage, EachSwitchChangesTheManagerAndItsStoredChoice) {
    ProximityPagesFixture f;
    f.session.show(preferencesTabKeepAwake, false);
    f.click(f.find<QCheckBox>("keepAwakeSwitch"));
    // Moves the clock on by a tenth, so that what the manager has put off until later runs before
    // the checks.
    f.app.v.advance(0.1);
    f.settle();
    EXPECT_TRUE(f.keepAwake().isEnabled());
    EXPECT_TRUE(f.idle->held);
    EXPECT_TRUE(f.find<QCheckBox>("keepAwakeSwitch")->isChecked());

    struct Case {
        const char* name;
        std::string_view key;
    };
    // One press must leave each of the four stored as true, so they all have to start switched
    // off. Keep-awake itself stays on from the step above while they are changed.
    for (const auto& c : {Case{"preventScreenLockSwitch", KeepAwakeManager::preventScreenLockKey},
                          Case{"preventScreenSaverSwitch", KeepAwakeManager::preventScreenSaverKey},
                          Case{"autoEnableSwitch", KeepAwakeManager::automaticallyEnableKey},
                          Case{"lidClosedSwitch", KeepAwakeManager::withLidClosedKey}}) {
        SCOPED_TRACE(c.name);
        f.click(f.find<QCheckBox>(c.name));
        f.app.v.advance(0.1);
        f.settle();
        // Asks the stored defaults and not the manager, so a choice that works but is not kept
        // would fail.
        EXPECT_TRUE(f.keepAwakeDefaults->boolean(c.key));
        EXPECT_TRUE(f.find<QCheckBox>(c.name)->isChecked());
    }
    // The lid switch is the last in the list and keep-awake is on, so by now the daemon has been
    // asked and the page can say that it is active.
    EXPECT_NE(f.find<QLabel>("lidActive"), nullptr);
    f.screenshot("keep-awake-tab");
}

TEST(QtKeepAwakePage, AMissingDaemonIsNamedWithItsInstallCommandAndRetryTriesAgain) {
    ProximityPagesFixture f;
    // Set before anything is switched on, so the very first request finds no daemon.
    f.daemon->answers = false;
    f.keepAwake().setEnabled(true);
    // Both choices are made, and the clock is moved on, before the window is shown, so the page
    // opens with the failure already there.
    f.keepAwake().setKeepAwakeWithLidClosed(true);
    f.app.v.advance(0.1);
    f.session.show(preferencesTabKeepAwake, false);
    auto* hint = f.find<QLabel>("daemonHint");
    ASSERT_NE(hint, nullptr) << "lid state " << static_cast<int>(f.keepAwake().lidState());
    EXPECT_TRUE(hint->text().contains("cmake --install"));
    f.screenshot("keep-awake-tab-daemon-missing");
    f.daemon->answers = true;
    // Counted after the failed attempts, so the increase checked below comes from the retry and
    // not from them.
    const int calls = f.daemon->calls;
    f.click(f.find<QPushButton>("lidRetryButton"));
    f.app.v.advance(0.1);
    f.settle();
    EXPECT_GT(f.daemon->calls, calls);
    EXPECT_EQ(f.keepAwake().lidState(), KeepAwakeControlState::on);
    // The hint has to go with its cause, or the page would ask for an installation that is no
    // longer needed.
    EXPECT_EQ(f.find<QLabel>("daemonHint"), nullptr);
}

// What the system said when it refused keep-awake stands under the failure.
TEST(QtKeepAwakePage, SaysWhatTheSystemRefusedAndWhatHelps) {
    ProximityPagesFixture f;
    // The text has the form of a D-Bus error, the name first and the message after the colon, as a
    // refusal from the bus would arrive.
    f.idle->refusal = "org.freedesktop.DBus.Error.AccessDenied: Permission denied";
    f.keepAwake().setEnabled(true);
    f.app.v.advance(0.1);
    f.session.show(preferencesTabKeepAwake, false);
    auto* detail = f.find<QLabel>("idleRetryButtonDetail");
    ASSERT_NE(detail, nullptr);
    // This word is not in the refusal set above, so the page must have added advice of its own.
    // The next line checks that the system's words are kept beside it.
    EXPECT_TRUE(detail->text().contains("polkitd")) << detail->text().toStdString();
    EXPECT_TRUE(detail->text().contains("AccessDenied")) << detail->text().toStdString();
    f.screenshot("keep-awake-tab-idle-refused");

    // Granted on Try Again, the failure and what the system said go.
    f.idle->refusal.clear();
    // The refusal was cleared before this press, so the retry is granted and both the failure and
    // its details have to disappear.
    f.click(f.find<QPushButton>("idleRetryButton"));
    f.app.v.advance(0.1);
    f.settle();
    EXPECT_EQ(f.find<QLabel>("idleRetryButtonDetail"), nullptr);
    EXPECT_EQ(f.keepAwake().state(), KeepAwakeControlState::on);
}

// End to end: the picker lists what BlueZ (the dbusmock template) sees, and the choice is stored.
TEST(QtProximityRigs, ThePickerListsBluezDevicesAndTheChoiceIsStored) {
    testsupport::Rig system{"dbus-mock.sh", {"system", "bluez5"}};
    // Stands before the rig's bus address is read, since there is none to use without a running
    // rig.
    ORVANTA_REQUIRE_RIG(system);
    const auto bus = system.value("BUS_ADDRESS");
    // Runs a short script on the mock bus in which o is bound to the object at the given path, so
    // the calls below are written against o. Path and call are pasted in as they are; a single
    // quote in the path would end the string early.
    const auto onBluez = [&](const std::string& path, const std::string& call) {
        testsupport::busScript(bus, "o = bus.get_object('org.bluez', '" + path + "')\n" + call);
    };
    // The adapter is on the bus before the fixture is built, so the radio finds it when it starts.
    onBluez("/org/bluez", "o.AddAdapter('hci0', 'orvanta-test', dbus_interface='org.bluez.Mock')");
    ProximityPagesFixture f(bus);
    f.bluetooth->setEnabled(true);
    f.session.show(preferencesTabBluetooth, false);
    f.click(f.find<QPushButton>("chooseDeviceButton"));
    // The answer comes from another process and takes real time, which turning the loop once would
    // not cover. The condition therefore turns it again on each try, until the scan is running or
    // the wait gives up.
    ASSERT_TRUE(testsupport::pollUntil([&] {
        f.settle();
        return f.bluetooth->isScanning.get();
    }));
    // Added while the scan is running, so the picker has to learn of it from the bus and cannot
    // have listed it on opening. It gets its signal strength in the next call.
    onBluez("/org/bluez",
            "o.AddDevice('hci0', 'AA:BB:CC:DD:EE:07', 'Pixel', dbus_interface='org.bluez.Mock')");
    // BlueZ builds the path of a device's object from its address, with underscores in place of
    // the colons. The strength is sent as a 16-bit integer because that is the type of this
    // property.
    onBluez("/org/bluez/hci0/dev_AA_BB_CC_DD_EE_07",
            "o.UpdateProperties('org.bluez.Device1', {'RSSI': dbus.Int16(-48)}, "
            "dbus_interface='org.freedesktop.DBus.Mock')");
    // The identifier is asked of the radio's own function and not written out, so the row's name
    // follows if the way it is derived changes.
    const auto id =
        platform::BluezBluetoothRadio::peripheralIdentifier("00:01:02:03:04:05", "AA:BB:CC:DD:EE:07");
    const auto rowName = "deviceRow-" + id.upperText();
    ASSERT_TRUE(testsupport::pollUntil([&] {
        // The bus runs in real time but the page's timers run on the fixture's clock, so the clock
        // is moved on in each round; otherwise a delayed refresh of the list would not come.
        f.app.v.advance(0.3);
        f.settle();
        return f.find<QWidget>(rowName.c_str()) != nullptr;
    })) << "the picker lists the device BlueZ reports";
    f.click(f.find<QWidget>(rowName.c_str())->findChild<QPushButton*>("selectDevice"));
    EXPECT_EQ(f.storedBluetooth()["monitoredDeviceUUID"].get<std::string>(), id.upperText());
    EXPECT_EQ(f.storedBluetooth()["monitoredDeviceName"].get<std::string>(), "Pixel");
    EXPECT_EQ(f.find<QWidget>("devicePicker"), nullptr);
}

// End to end: the switch on the page holds logind's idle inhibitor (dbusmock) and lets it go.
TEST(QtProximityRigs, TheKeepAwakeSwitchHoldsTheLogindInhibitor) {
    testsupport::Rig system{"dbus-mock.sh", {"system", "logind"}};
    ORVANTA_REQUIRE_RIG(system);
    // Held here as well as by the manager, so the test can ask it directly whether the inhibitor
    // is taken.
    auto inhibitor = std::make_shared<LogindKeepAwakeAssertion>(system.value("BUS_ADDRESS"));
    ProximityPagesFixture f({}, inhibitor);
    f.session.show(preferencesTabKeepAwake, false);
    f.click(f.find<QCheckBox>("keepAwakeSwitch"));
    // The state becomes on only after logind has answered, so it is waited for before the
    // inhibitor is asked.
    ASSERT_TRUE(testsupport::pollUntil([&] {
        f.app.v.advance(0.05);
        f.settle();
        return f.keepAwake().state() == KeepAwakeControlState::on;
    }));
    EXPECT_TRUE(inhibitor->isHeld());
    EXPECT_TRUE(f.find<QCheckBox>("keepAwakeSwitch")->isChecked());
    f.click(f.find<QCheckBox>("keepAwakeSwitch"));
    // Letting go is waited for in the same way, so that the check below judges a finished release
    // and not one still under way.
    ASSERT_TRUE(testsupport::pollUntil([&] {
        f.app.v.advance(0.05);
        f.settle();
        return f.keepAwake().state() == KeepAwakeControlState::off;
    }));
    EXPECT_FALSE(inhibitor->isHeld());
}

}  // namespace
