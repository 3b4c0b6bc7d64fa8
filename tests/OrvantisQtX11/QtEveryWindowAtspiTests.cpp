// Every page, panel, sheet and window of the settings as a screen reader finds them: on a real X
// server with the accessibility bus, each control is read with a name and a role that says what
// it is, and each menu with the label of its row. A control added without a name fails here.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>

#include "AccessibleTreeReader.hpp"
#include "Glimmory/SupportActionButton.hpp"
#include "Glimmory/SupportMailFailureSheet.hpp"
#include "Orvantis/UI/EveryPageServices.hpp"
#include "Orvantis/UI/PairingWindowController.hpp"
#include "Orvantis/UI/PreferencesWindowController.hpp"
#include "Orvantis/UI/Qt/QtAppleTVPairingPanel.hpp"
#include "Orvantis/UI/Qt/QtApplicationShell.hpp"
#include "Orvantis/UI/Qt/QtPairingWindow.hpp"
#include "Orvantis/UI/Qt/QtPreferencesWindow.hpp"
#include "ShownPreferencesWindow.hpp"
#include "Support/Rig.hpp"

namespace {

using namespace orvanta;

// Starts the scripted services, opens the settings window on General and walks through its pages,
// reading the accessibility tree after each step. Pages and panels are reached by intents given to
// the controller or by clicks on named widgets. The lambda `read` checks that the controls are
// named and returns the lines, which `expectPageShape` then checks for the frame, the sidebar
// selection and the heading. Services, loop and shell are shared by all steps, so each panel or
// sheet is closed or cancelled before the next page is opened.
TEST(QtEveryWindowOnAtspi, EveryControlOfEveryPageHasANameARoleAndMenusALabel) {
    testsupport::Rig rig("atspi-session.sh");
    ORVANTA_REQUIRE_RIG(rig);
    qttest::AccessibleApplication application(rig);

    uitest::EveryPageServices services;
    auto& v = services.v;
    // The virtual loop runs only when it is polled, and Qt's events only when they are processed,
    // so a change reaches the widgets after both have had a turn.
    const auto settle = [&] {
        v.poll();
        QCoreApplication::processEvents();
    };
    services.startAll(settle);
    ASSERT_FALSE(services.hosts.empty());

    QtApplicationShell shell{v.loop, true};
    // The collaborators include plain pointers into `services`, which is declared earlier and so
    // outlives this window.
    PreferencesWindowController window(preferencesTabGeneral,
                                       PreferencesWindowCollaborators{
                                           .clock = v.clock,
                                           .shell = shell,
                                           .services = {.configuration = services.configuration.get()},
                                           .appleTV = &services.service,
                                           .site = {.version = "0.1.0"},
                                           // No mail client: the support address opens its fallback sheet.
                                           .openURL = [](std::string_view) { return false; },
                                           .cancelAppleTVPairing = [&] { services.service.cancelPairing(); },
                                           .bluetooth = &services.bluetooth,
                                           .bluetoothDevices = &services.bluetooth,
                                           .keepAwake = &services.keepAwake,
                                       });
    ASSERT_TRUE(qttest::showPreferencesWindow(window, shell, settle));
    // The trace puts the page's name into failures raised inside this call only. The list of
    // required names is empty because the pages differ; the lines go back to the caller for closer
    // checks.
    const auto read = [&](const std::string& what) {
        SCOPED_TRACE(what);
        QTest::qWait(200);
        auto lines = qttest::readAccessibleTree(settle);
        qttest::expectNamedControls(lines, {});
        return lines;
    };
    // The window is a frame, its open page's sidebar entry is the one selected, and the page's
    // title is a heading.
    const auto expectPageShape = [&](const std::vector<qttest::AccessibleLine>& lines, const QString& entry,
                                     const std::string& title) {
        // This is the Qt window, and within the lambda it hides the controller of the same name.
        auto* window = shell.preferencesWindow();
        EXPECT_TRUE(qttest::findAccessible(lines, "frame", window->windowTitle().toStdString()))
            << "the settings window is not a frame";
        for (auto* button : window->findChildren<QAbstractButton*>()) {
            if (!button->objectName().startsWith("sidebar-")) continue;
            // A page tab, not a check box a reader would take for a switch.
            qttest::AccessibleLine line;
            // When no page tab has this name, `line` stays as constructed with an empty role,
            // which is what the check on the role below looks for.
            if (const auto found = qttest::findAccessible(lines, "page tab", button->text().toStdString()))
                line = *found;
            // Gathers the lines that contain the entry's text under whatever role, so that a
            // failure shows, for instance, an entry that turned up as a check box instead of a
            // page tab.
            std::string similar;
            for (const auto& other : lines)
                if (other.name.find(button->text().toStdString()) != std::string::npos)
                    similar += "\n  " + other.role + " \"" + other.name + "\" [" + other.states + "]";
            EXPECT_FALSE(line.role.empty()) << "the sidebar entry \"" << button->text().toStdString()
                                            << "\" is not on the bus; similar:" << similar;
            // The comparison works both ways: the open page's entry must be selected, and an entry
            // of another page must not be.
            EXPECT_EQ(line.hasState("selected"), button->objectName() == entry)
                << button->text().toStdString() << " (" << line.role << ") [" << line.states << "]";
        }
        EXPECT_TRUE(qttest::findAccessible(lines, "heading", title)) << "no heading \"" << title << '"';
    };
    // The controller may change the page while handling the intent, so both loops get a turn
    // before the caller reads the tree.
    const auto intent = [&](PreferencesIntent wanted) {
        window.handle(std::move(wanted));
        settle();
    };
    const auto proximity = [&](ProximityControl control, bool value = true) {
        intent({.kind = PreferencesIntent::Kind::proximity, .value = value, .control = control});
    };
    // ASSERT_NE leaves only this lambda. After a missing button the test goes on with the failure
    // recorded, under the name that was looked for.
    const auto press = [&](const char* name) {
        auto* button = shell.preferencesWindow()->findChild<QAbstractButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        button->click();
        settle();
    };

    expectPageShape(read("General"), QString("sidebar-%1").arg(preferencesTabGeneral), "General");
    intent({.kind = PreferencesIntent::Kind::selectTab, .tab = preferencesTabBluetooth});
    // The value defaults to true, which here asks for the advanced settings to be shown before the
    // page is read.
    proximity(ProximityControl::bluetoothAdvanced);
    expectPageShape(read("Bluetooth with its advanced settings"),
                    QString("sidebar-%1").arg(preferencesTabBluetooth), "Bluetooth");
    // The picker is read without a page check, since it has no sidebar entry or heading of its own
    // to expect, and it is closed again before the page changes.
    proximity(ProximityControl::chooseBluetoothDevice);
    read("Bluetooth's device picker");
    proximity(ProximityControl::closeBluetoothPicker);
    intent({.kind = PreferencesIntent::Kind::selectTab, .tab = preferencesTabKeepAwake});
    expectPageShape(read("Keep awake"), QString("sidebar-%1").arg(preferencesTabKeepAwake), "Keep Awake");
    intent({.kind = PreferencesIntent::Kind::selectTab, .tab = preferencesTabAppleTV});
    press("appleTVGuideHeader");
    expectPageShape(read("TV remote with its controls guide"),
                    QString("sidebar-%1").arg(preferencesTabAppleTV), "TV Remote");
    press("appleTVPairButton");
    // The panel pointer may be null until pairing gets that far, so it is tested before its
    // visibility. Settling inside the condition keeps the virtual loop moving while Qt waits.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            settle();
            return shell.preferencesWindow()->pairingPanel() &&
                   shell.preferencesWindow()->pairingPanel()->isVisible();
        },
        10000));
    read("TV remote's PIN panel");
    // Pairing is cancelled at the service, and settling lets the window react before another page
    // is selected.
    services.service.cancelPairing();
    settle();
    intent({.kind = PreferencesIntent::Kind::selectTab, .tab = preferencesTabAbout});
    // The expected heading is taken from the page's own name label, so a changed program name
    // needs no change here.
    expectPageShape(read("About"), QString("sidebar-%1").arg(preferencesTabAbout),
                    shell.preferencesWindow()->findChild<QLabel*>("aboutName")->text().toStdString());
    auto* support = shell.preferencesWindow()->findChild<glimmory::SupportActionButton*>("supportValueLink");
    ASSERT_NE(support, nullptr);
    support->click();
    // The sheet exists only after the click has found no mail client, hence the null check before
    // asking whether it is visible.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            settle();
            return support->mailFailureSheet() && support->mailFailureSheet()->isVisible();
        },
        10000));
    {
        // The sheet opens with the keyboard on its first button, not on its frame or a filler.
        const auto lines = read("the support sheet");
        auto* first = support->mailFailureSheet()->findChild<QAbstractButton*>("copyEmail");
        ASSERT_NE(first, nullptr);
        // Every focused line is collected, not just the first. The comparison therefore fails when
        // nothing has the focus and also when a frame or filler claims it beside the button.
        std::vector<std::string> focused;
        for (const auto& line : lines)
            if (line.hasState("focused")) focused.push_back(line.role + " \"" + line.name + "\"");
        EXPECT_EQ(focused,
                  std::vector<std::string>{"push button \"" + first->accessibleName().toStdString() + "\""});
    }
    support->mailFailureSheet()->close();
    settle();

    // Uses the same shell as the settings window, and being declared last it is destroyed first,
    // while the shell and the loop still exist.
    PairingWindowController pairing{v.loop, shell, nullptr};
    pairing.showWindow();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            settle();
            return shell.pairingWindow() && shell.pairingWindow()->isVisible();
        },
        10000));
    EXPECT_TRUE(qttest::findAccessible(read("the pairing window"), "frame",
                                       shell.pairingWindow()->windowTitle().toStdString()))
        << "the pairing window is not a frame";

    // The window is torn down before the shell quits and before the service it points to is
    // stopped. Settling between the steps lets the work each one posted run while its targets
    // still exist.
    window.teardown(std::nullopt);
    shell.quit(0);
    settle();
    services.service.stop();
    settle();
}

}  // namespace
