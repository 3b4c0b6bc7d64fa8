// The Bluetooth and keep-awake pages as a screen reader finds them: on a real X server with the
// accessibility bus, every control of both pages is read back with a name and its role.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <algorithm>

#include "AccessibleTreeReader.hpp"
#include "Orvantis/Bluetooth/BluetoothFixture.hpp"
#include "Orvantis/KeepAwake/KeepAwakeManager.hpp"
#include "Orvantis/KeepAwake/KeepAwakeStandIns.hpp"
#include "Orvantis/UI/PreferencesWindowController.hpp"
#include "Orvantis/UI/Qt/QtApplicationShell.hpp"
#include "Orvantis/UI/Qt/QtPreferencesWindow.hpp"
#include "ShownPreferencesWindow.hpp"
#include "Support/Rig.hpp"

namespace {

using namespace orvanta;

// One window serves both pages: the test opens it on the Bluetooth page, reads the accessibility
// tree, switches the page by an intent and reads again. The expected names come from the interface
// texts by key, so a reworded title does not break the test, while a control that lost its name
// does.
TEST(QtProximityPagesOnAtspi, EveryControlOfBothPagesHasANameAndARole) {
    testsupport::Rig rig("atspi-session.sh");
    ORVANTA_REQUIRE_RIG(rig);
    qttest::AccessibleApplication application(rig);

    // The fixture is used here as a plain object inside another test. Its TestBody has to be
    // overridden for the type to be instantiated, and it stays empty because GoogleTest never runs
    // this object, only the test around it.
    struct Bluetooth : bluetoothtests::ManagerFixture {
        void TestBody() override {}
    } bluetooth;
    bluetooth.monitor();
    // The closed-lid daemon waits for the user's approval and does not answer.
    auto noDaemon = std::make_shared<keepawaketests::ScriptedLidDaemon>();
    noDaemon->status = platform::DaemonRegistrationStatus::requiresApproval;
    noDaemon->answers = false;
    // Runs on the Bluetooth fixture's clock, so both managers and the window share one virtual
    // time. It is declared before the window, which is handed a plain pointer to it, and so
    // outlives the window.
    KeepAwakeManager keepAwake{
        platform::UserDefaults::memory(), bluetooth.loop.clock,
        KeepAwakeManager::Collaborators{noDaemon, std::make_shared<keepawaketests::InstantAssertion>(),
                                        std::make_shared<keepawaketests::InstantAssertion>(),
                                        std::make_shared<keepawaketests::QuietDisplaySession>()}};
    keepAwake.start();
    QtApplicationShell shell{bluetooth.loop.loop, true};
    PreferencesWindowController window(
        preferencesTabBluetooth, PreferencesWindowCollaborators{.clock = bluetooth.loop.clock,
                                                                .shell = shell,
                                                                .bluetooth = bluetooth.manager.get(),
                                                                .bluetoothDevices = bluetooth.manager.get(),
                                                                .keepAwake = &keepAwake});
    // Work queued on the virtual loop moves only when it is polled. The poll comes before Qt's
    // events so that redraws it causes are handled in the same round.
    const auto settle = [&] {
        bluetooth.loop.poll();
        QCoreApplication::processEvents();
    };
    ASSERT_TRUE(qttest::showPreferencesWindow(window, shell, settle));
    // The advanced settings open, so that their sliders are read too.
    window.handle({.kind = PreferencesIntent::Kind::proximity,
                   .value = true,
                   .control = ProximityControl::bluetoothAdvanced});
    // The wait is in real time: the accessibility bus is outside the virtual clock, and Qt's
    // events run meanwhile.
    QTest::qWait(200);

    // Reads the tree afresh on each call, so it must come after the page under test has been
    // opened. The keys become the texts a reader would hear before they are compared.
    const auto check = [&](const std::vector<std::string>& keys) {
        const InterfaceTexts texts;
        std::vector<std::string> names;
        for (const auto& key : keys) names.push_back(texts(key));
        qttest::expectNamedControls(qttest::readAccessibleTree(settle), names);
    };
    check({"bluetooth.wake.title", "bluetooth.behavior.wakeDisplay", "bluetooth.behavior.autoUnlock",
           "bluetooth.behavior.lockScreen", "bluetooth.behavior.pauseMediaOnLock",
           "bluetooth.timeout.proximity", "bluetooth.threshold.unlock", "bluetooth.threshold.lock",
           "bluetooth.behavior.passiveMode", "bluetooth.timeout.signalLost"});
    window.handle({.kind = PreferencesIntent::Kind::selectTab, .tab = preferencesTabKeepAwake});
    QTest::qWait(200);
    check({"keepAwake.settings.idleSleep", "keepAwake.preventScreenLock", "keepAwake.preventScreenSaver",
           "keepAwake.lidClosed", "keepAwake.autoEnable"});
    // The window goes first, then the shell, and the last settle runs what they queued while the
    // managers they were given still exist.
    window.teardown(std::nullopt);
    shell.quit(0);
    settle();
}

// The advanced settings and the device picker as a screen reader finds them: the thresholds read
// and take their value in dBm, the menus are labelled by their rows, and the open picker is a
// modal dialog over a page that takes no input.
TEST(QtProximityPagesOnAtspi, ThresholdsReadInDbmMenusAreLabelledAndThePickerIsADialog) {
    testsupport::Rig rig("atspi-session.sh");
    ORVANTA_REQUIRE_RIG(rig);
    qttest::AccessibleApplication application(rig);

    struct Bluetooth : bluetoothtests::ManagerFixture {
        void TestBody() override {}
    } bluetooth;
    bluetooth.manager->setEnabled(true);
    QtApplicationShell shell{bluetooth.loop.loop, true};
    PreferencesWindowController window(
        preferencesTabBluetooth, PreferencesWindowCollaborators{.clock = bluetooth.loop.clock,
                                                                .shell = shell,
                                                                .bluetooth = bluetooth.manager.get(),
                                                                .bluetoothDevices = bluetooth.manager.get()});
    const auto settle = [&] {
        bluetooth.loop.poll();
        QCoreApplication::processEvents();
    };
    ASSERT_TRUE(qttest::showPreferencesWindow(window, shell, settle));
    window.handle({.kind = PreferencesIntent::Kind::proximity,
                   .value = true,
                   .control = ProximityControl::bluetoothAdvanced});
    QTest::qWait(200);
    const InterfaceTexts texts;
    auto lines = qttest::readAccessibleTree(settle);
    // The slider is looked up by role and name together, so a label with the same text cannot
    // stand in for it.
    const auto unlock = qttest::findAccessible(lines, "slider", texts("bluetooth.threshold.unlock"));
    ASSERT_TRUE(unlock);
    EXPECT_EQ(unlock->value, "-60") << "the value is the threshold in dBm, not the knob's place";
    for (const auto* key : {"bluetooth.timeout.proximity", "bluetooth.timeout.signalLost"}) {
        // The match is on the text of the labelling row, not on the menu's own name.
        const auto found = std::find_if(lines.begin(), lines.end(), [&](const qttest::AccessibleLine& line) {
            return line.role == "combo box" && line.labels == texts(key);
        });
        EXPECT_NE(found, lines.end()) << "no menu labelled " << texts(key);
    }
    // A screen reader sets the value in dBm; the model holds it on a step.
    EXPECT_TRUE(
        qttest::actAccessibly("slider", texts("bluetooth.threshold.unlock"), "set-value", settle, -75));
    // The value set over the bus has to reach the manager itself, not just the slider. As -75
    // arrives unchanged, it lies on a step; a value between steps could not be compared for
    // equality like this.
    EXPECT_EQ(bluetooth.manager->unlockRSSI, -75);

    window.handle(
        {.kind = PreferencesIntent::Kind::proximity, .control = ProximityControl::chooseBluetoothDevice});
    QTest::qWait(200);
    // The earlier lines were read before the picker opened, so the tree has to be read again.
    lines = qttest::readAccessibleTree(settle);
    const auto picker = qttest::findAccessible(lines, "dialog", texts("bluetooth.device.pickerTitle"));
    ASSERT_TRUE(picker) << "the picker is on the tree";
    EXPECT_TRUE(picker->hasState("modal"));
    ASSERT_TRUE(qttest::findAccessible(lines, "push button", texts("bluetooth.scan.stop")));
    // The covered check box must still be found on the tree: the page stays readable behind the
    // picker and is disabled rather than removed.
    const auto covered = qttest::findAccessible(lines, "check box", texts("bluetooth.behavior.wakeDisplay"));
    ASSERT_TRUE(covered);
    EXPECT_TRUE(covered->hasState("insensitive")) << "the page under the picker takes no input";
    // The picker is still open here, so the window is torn down with its dialog up.
    window.teardown(std::nullopt);
    shell.quit(0);
    settle();
}

}  // namespace
