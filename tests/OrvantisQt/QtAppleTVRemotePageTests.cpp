// The TV-remote page and its PIN panel on Qt's offscreen platform, driven as a user would, with
// the real remote service over a scripted host: the switch and the mode reach the settings file,
// the pair button opens the panel with the host's PIN, Escape ends the pairing, the guide opens,
// and the page turns round for Arabic. Each state leaves a screenshot under the build folder.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "OffscreenApplication.hpp"
#include "Orvantis/AppleTV/AppleTVRemoteService.hpp"
#include "Orvantis/AppleTV/ScriptedRemoteService.hpp"
#include "Orvantis/Core/ConfigurationManager.hpp"
#include "Orvantis/UI/PreferencesWindowController.hpp"
#include "Orvantis/UI/Qt/QtAppleTVPairingPanel.hpp"
#include "Orvantis/UI/Qt/QtApplicationShell.hpp"
#include "Orvantis/UI/Qt/QtPreferencesWindow.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Simulated/SimulatedLoginItemService.hpp"
#include "PreferencesWindowSteps.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/VirtualLoop.hpp"

namespace {

using namespace orvanta;

struct RemoteTabQtFixture : fakes::ScriptedRemoteService, qttest::PreferencesWindowSteps<RemoteTabQtFixture> {
    QApplication& application = qttest::offscreenApplication();
    std::shared_ptr<platform::UserDefaults> languageDefaults = platform::UserDefaults::memory();
    LocalizationManager localization{languageDefaults, StringCatalog::builtIn(),
                                     [] { return std::vector<std::string>{"en"}; },
                                     [] { return std::string("en_US"); }};
    QtApplicationShell shell{v.loop, true};
    std::unique_ptr<PreferencesWindowController> controller;

    RemoteTabQtFixture() {
        service.start();
        settle();
        hosts.back()->emit(tarnwick::AppleTVRemoteEvent::Ready{});
        hosts.back()->paired = {{"phone-1", "Kitchen iPhone", {}}};
        hosts.back()->emit(tarnwick::AppleTVRemoteEvent::Controllers{hosts.back()->paired});
        settle();
        controller = std::make_unique<PreferencesWindowController>(
            preferencesTabAppleTV, PreferencesWindowCollaborators{
                                       .clock = v.clock,
                                       .shell = shell,
                                       .localization = &localization,
                                       .services = {.configuration = configuration.get()},
                                       .appleTV = &service,
                                       .cancelAppleTVPairing = [this] { service.cancelPairing(); },
                                   });
        controller->showWindow();
        settle();
    }
    ~RemoteTabQtFixture() {
        controller.reset();
        shell.quit(0);
        settle();
        service.stop();
        settle();
    }
    void turnLoop() { v.poll(); }
};

TEST(QtAppleTVRemotePage, TheControlsReachTheSettingsAndThePinPanelComesAndGoesWithThePairing) {
    RemoteTabQtFixture f;
    ASSERT_NE(f.shell.preferencesWindow(), nullptr);
    auto* name = f.find<QLabel>("appleTVName");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), "Study Mac");
    auto* status = f.find<QLabel>("appleTVStatus");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text().toStdString(), InterfaceTexts(&f.localization)("appletv.status.ready"));
    ASSERT_NE(f.find<QWidget>("appleTVDevice"), nullptr);
    EXPECT_EQ(f.find<QPushButton>("appleTVRemoveButton")->accessibleName(), "Remove Kitchen iPhone");
    RemoteTabQtFixture::screenshot(f.window(), "preferences-tv-remote");

    // The mode picker writes the setting; the page shows what the service took up.
    f.click(f.find<QRadioButton>("appleTVModeDirection"));
    EXPECT_EQ(f.configuration->configuration.get().appleTVRemote.mode,
              tarnwick::RemoteTrackpadMode::direction);
    EXPECT_TRUE(f.find<QRadioButton>("appleTVModeDirection")->isChecked());

    // Pairing: the panel shows the host's PIN, read digit by digit.
    auto* pair = f.find<QPushButton>("appleTVPairButton");
    ASSERT_NE(pair, nullptr);
    ASSERT_TRUE(pair->isEnabled());
    f.click(pair);
    auto* panel = f.window().pairingPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->isVisible());
    auto* pin = panel->findChild<QLabel*>("pairingPin");
    EXPECT_EQ(pin->text(), "4821");
    // The panel is titled by what it is, not by the button that opened it.
    for (const QString& title : {panel->windowTitle(), panel->findChildren<QLabel*>()[1]->text()}) {
        EXPECT_NE(title.toStdString(), InterfaceTexts(&f.localization)("appletv.pair"));
        EXPECT_FALSE(title.endsWith(QChar(0x2026)) || title.endsWith("...")) << title.toStdString();
        EXPECT_FALSE(title.isEmpty());
    }
    EXPECT_EQ(pin->accessibleName(), "4 8 2 1");
    EXPECT_FALSE(f.find<QPushButton>("appleTVPairButton")->isEnabled());
    RemoteTabQtFixture::screenshot(*panel, "preferences-tv-remote-pin");

    // A tick of the countdown redraws the panel, not the page under it.
    auto* pageBefore = f.window().currentPage();
    f.v.advance(1.0);
    f.settle();
    EXPECT_EQ(f.window().currentPage(), pageBefore);
    EXPECT_NE(panel->findChild<QLabel*>("pairingCountdown")->text().indexOf("119"), -1);

    // Escape ends the pairing at the host.
    QTest::keyClick(panel, Qt::Key_Escape);
    f.settle();
    EXPECT_EQ(f.window().pairingPanel(), nullptr);
    EXPECT_FALSE(f.service.pairing.get());
    EXPECT_EQ(f.hosts.back()->calls.back(), "close");

    // The guide opens in place and shows the remote's buttons.
    EXPECT_EQ(f.find<QWidget>("appleTVGuideContent"), nullptr);
    f.click(f.find<QPushButton>("appleTVGuideHeader"));
    ASSERT_NE(f.find<QWidget>("appleTVGuideContent"), nullptr);
    EXPECT_EQ(f.window().findChildren<QWidget*>("appleTVGuideCard").size(), 6);
    RemoteTabQtFixture::screenshot(f.window(), "preferences-tv-remote-guide");

    // The switch goes through the settings file; the service follows and says it is off.
    f.click(f.find<QCheckBox>("appleTVEnabledSwitch"));
    EXPECT_FALSE(f.configuration->configuration.get().appleTVRemote.enabled);
    EXPECT_FALSE(f.find<QCheckBox>("appleTVEnabledSwitch")->isChecked());
    EXPECT_EQ(f.find<QLabel>("appleTVStatus")->text().toStdString(),
              InterfaceTexts(&f.localization)("appletv.status.disabled"));
}

// A screen reader works a control through the actions its accessible names: each of them must do
// what it says, not only change how the control looks.
TEST(QtAppleTVRemotePage, TheModeAndTheGuideDoWhatTheirAccessibleActionsSay) {
    RemoteTabQtFixture f;
    const auto act = [&](const char* name) {
        auto* widget = f.find<QWidget>(name);
        ASSERT_NE(widget, nullptr) << name;
        auto* actions = QAccessible::queryAccessibleInterface(widget)->actionInterface();
        ASSERT_NE(actions, nullptr) << name;
        auto names = actions->actionNames();
        names.removeAll(QAccessibleActionInterface::setFocusAction());
        ASSERT_FALSE(names.isEmpty()) << name;
        actions->doAction(names.first());
        f.settle();
    };
    const auto mode = [&] { return f.configuration->configuration.get().appleTVRemote.mode; };
    ASSERT_EQ(mode(), tarnwick::RemoteTrackpadMode::mouse);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(f.find<QWidget>("appleTVModeDirection"))->role(),
              QAccessible::RadioButton);
    act("appleTVModeMouse");  // the mode already chosen: nothing changes
    EXPECT_EQ(mode(), tarnwick::RemoteTrackpadMode::mouse);
    EXPECT_TRUE(f.find<QRadioButton>("appleTVModeMouse")->isChecked());
    act("appleTVModeDirection");
    EXPECT_EQ(mode(), tarnwick::RemoteTrackpadMode::direction);
    EXPECT_TRUE(f.find<QRadioButton>("appleTVModeDirection")->isChecked());
    act("appleTVModeMouse");
    EXPECT_EQ(mode(), tarnwick::RemoteTrackpadMode::mouse);

    const auto guideState = [&] {
        return QAccessible::queryAccessibleInterface(f.find<QWidget>("appleTVGuideHeader"))->state();
    };
    EXPECT_TRUE(guideState().expandable);
    EXPECT_FALSE(guideState().expanded);
    EXPECT_FALSE(guideState().checkable) << "an open guide is not a checked button";
    act("appleTVGuideHeader");
    EXPECT_NE(f.find<QWidget>("appleTVGuideContent"), nullptr);
    EXPECT_TRUE(guideState().expanded);
    // Each card is read as its sentences, each ended once ("Shows the desktop. Every window…").
    const auto cards = f.window().findChildren<QWidget*>("appleTVGuideCard");
    ASSERT_FALSE(cards.isEmpty());
    for (auto* card : cards) {
        const auto name = card->accessibleName();
        EXPECT_FALSE(name.contains("..")) << name.toStdString();
        EXPECT_TRUE(name.endsWith('.') || name.endsWith(QChar(0x2026))) << name.toStdString();
    }
    act("appleTVGuideHeader");
    EXPECT_EQ(f.find<QWidget>("appleTVGuideContent"), nullptr);
    EXPECT_FALSE(guideState().expanded);
}

TEST(QtAppleTVRemotePage, ArabicTurnsThePageAndThePanelRoundButThePinReadsLeftToRight) {
    RemoteTabQtFixture f;
    f.localization.setSelectedLanguage(AppLanguage::ar);
    f.settle();
    EXPECT_EQ(f.window().layoutDirection(), Qt::RightToLeft);
    // The paired-phones heading is shown whole on its line, however long the language makes it.
    const auto heading = QString::fromStdString(InterfaceTexts(&f.localization)("appletv.devices"));
    QLabel* devices = nullptr;
    for (auto* label : f.window().findChildren<QLabel*>()) {
        if (label->text() == heading) devices = label;
    }
    ASSERT_NE(devices, nullptr);
    EXPECT_GE(devices->width(), devices->fontMetrics().horizontalAdvance(heading))
        << "squeezed into " << devices->width() << " px";
    f.click(f.find<QPushButton>("appleTVPairButton"));
    auto* panel = f.window().pairingPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(panel->findChild<QLabel*>("pairingPin")->layoutDirection(), Qt::LeftToRight);
    RemoteTabQtFixture::screenshot(f.window(), "preferences-tv-remote-ar");
    RemoteTabQtFixture::screenshot(*panel, "preferences-tv-remote-pin-ar");
    // Closing the window ends the pairing.
    f.window().close();
    f.settle();
    EXPECT_FALSE(f.service.pairing.get());
}

}  // namespace
