// The TV-remote page and its PIN panel as a screen reader finds them: on a real X server with the
// accessibility bus, every control is read back with a name and its role, the paired phone's
// remove button says whom it removes, and the PIN is read digit by digit.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include "AccessibleTreeReader.hpp"
#include "Orvantis/AppleTV/AppleTVRemoteService.hpp"
#include "Orvantis/AppleTV/ScriptedRemoteService.hpp"
#include "Orvantis/Core/ConfigurationManager.hpp"
#include "Orvantis/UI/PreferencesWindowController.hpp"
#include "Orvantis/UI/Qt/QtAppleTVPairingPanel.hpp"
#include "Orvantis/UI/Qt/QtApplicationShell.hpp"
#include "Orvantis/UI/Qt/QtPreferencesWindow.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Simulated/SimulatedLoginItemService.hpp"
#include "ShownPreferencesWindow.hpp"
#include "Support/Rig.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/VirtualLoop.hpp"

namespace {

using namespace orvanta;

// What a screen reader does to the mode and the guide header through the bus must do what it
// says: picking a mode writes it to the settings file, and the header opens the guide.
TEST(QtAppleTVRemotePageOnAtspi, TheModeAndTheGuideDoWhatAScreenReadersActionsSay) {
    testsupport::Rig rig("atspi-session.sh");
    ORVANTA_REQUIRE_RIG(rig);
    qttest::AccessibleApplication application(rig);

    fakes::ScriptedRemoteService remote;
    const auto settle = [&] {
        remote.v.poll();
        QCoreApplication::processEvents();
    };
    remote.service.start();
    settle();
    ASSERT_FALSE(remote.hosts.empty());
    remote.hosts.back()->emit(tarnwick::AppleTVRemoteEvent::Ready{});
    settle();
    QtApplicationShell shell{remote.v.loop, true};
    PreferencesWindowController window(preferencesTabAppleTV,
                                       PreferencesWindowCollaborators{
                                           .clock = remote.v.clock,
                                           .shell = shell,
                                           .services = {.configuration = remote.configuration.get()},
                                           .appleTV = &remote.service,
                                       });
    ASSERT_TRUE(qttest::showPreferencesWindow(window, shell, settle));
    QTest::qWait(200);
    const InterfaceTexts texts;
    const auto mode = [&] { return remote.configuration->configuration.get().appleTVRemote.mode; };
    ASSERT_EQ(mode(), tarnwick::RemoteTrackpadMode::mouse);
    EXPECT_TRUE(qttest::actAccessibly("radio button", texts("appletv.mode.direction"), "first", settle));
    EXPECT_EQ(mode(), tarnwick::RemoteTrackpadMode::direction);
    const auto lines = qttest::readAccessibleTree(settle);
    const auto arrows = qttest::findAccessible(lines, "radio button", texts("appletv.mode.direction"));
    ASSERT_TRUE(arrows);
    EXPECT_TRUE(arrows->hasState("checked"));
    const auto guide = qttest::findAccessible(lines, "push button", texts("appletv.controls.title"));
    ASSERT_TRUE(guide) << "the guide's header is an expandable button";
    EXPECT_TRUE(guide->hasState("expandable"));
    EXPECT_FALSE(guide->hasState("expanded"));

    EXPECT_TRUE(qttest::actAccessibly("push button", texts("appletv.controls.title"), "first", settle));
    EXPECT_NE(shell.preferencesWindow()->findChild<QWidget*>("appleTVGuideContent"), nullptr);
    const auto opened = qttest::findAccessible(qttest::readAccessibleTree(settle), "push button",
                                               texts("appletv.controls.title"));
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->hasState("expanded"));

    window.teardown(std::nullopt);
    shell.quit(0);
    settle();
    remote.service.stop();
    settle();
}

TEST(QtAppleTVRemotePageOnAtspi, EveryControlHasANameAndThePinIsReadDigitByDigit) {
    testsupport::Rig rig("atspi-session.sh");
    ORVANTA_REQUIRE_RIG(rig);
    qttest::AccessibleApplication application(rig);

    fakes::ScriptedRemoteService remote;
    auto& v = remote.v;
    auto& hosts = remote.hosts;
    auto& service = remote.service;
    const auto settle = [&] {
        v.poll();
        QCoreApplication::processEvents();
    };
    service.start();
    settle();
    ASSERT_FALSE(hosts.empty());
    hosts.back()->emit(tarnwick::AppleTVRemoteEvent::Ready{});
    hosts.back()->paired = {{"phone-1", "Kitchen iPhone", {}}};
    hosts.back()->emit(tarnwick::AppleTVRemoteEvent::Controllers{hosts.back()->paired});
    settle();

    QtApplicationShell shell{v.loop, true};
    PreferencesWindowController window(preferencesTabAppleTV,
                                       PreferencesWindowCollaborators{
                                           .clock = v.clock,
                                           .shell = shell,
                                           .services = {.configuration = remote.configuration.get()},
                                           .appleTV = &service,
                                           .cancelAppleTVPairing = [&] { service.cancelPairing(); },
                                       });
    ASSERT_TRUE(qttest::showPreferencesWindow(window, shell, settle));
    // The controls guide open, so that its cards are read too.
    auto* guide = shell.preferencesWindow()->findChild<QAbstractButton*>("appleTVGuideHeader");
    ASSERT_NE(guide, nullptr);
    guide->click();
    QTest::qWait(200);

    const InterfaceTexts texts;
    qttest::expectNamedControls(
        qttest::readAccessibleTree(settle),
        {texts("appletv.enable"), texts("appletv.mode.mouse"), texts("appletv.mode.direction"),
         texts("appletv.pair"), "Remove Kitchen iPhone", texts("appletv.controls.title")});

    // The PIN panel: its own window, read with the PIN spelt out and a named way out.
    auto* pair = shell.preferencesWindow()->findChild<QAbstractButton*>("appleTVPairButton");
    ASSERT_NE(pair, nullptr);
    pair->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            settle();
            return shell.preferencesWindow()->pairingPanel() &&
                   shell.preferencesWindow()->pairingPanel()->isVisible();
        },
        10000));
    QTest::qWait(200);
    qttest::expectNamedControls(qttest::readAccessibleTree(settle), {"4 8 2 1", texts("common.cancel")});

    window.teardown(std::nullopt);
    shell.quit(0);
    settle();
    service.stop();
    settle();
}

}  // namespace
