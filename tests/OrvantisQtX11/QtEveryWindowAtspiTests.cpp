// Every page, panel, sheet and window of the settings as a screen reader finds them: on a real X
// server with the accessibility bus, each control is read with a name and a role that says what
// it is, and each menu with the label of its row. A control added without a name fails here.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include "AccessibleTreeReader.hpp"
#include "Glimmory/SupportActionButton.hpp"
#include "Glimmory/SupportMailFailureSheet.hpp"
#include "Orvantis/AppleTV/ScriptedRemoteService.hpp"
#include "Orvantis/Bluetooth/BluetoothFixture.hpp"
#include "Orvantis/KeepAwake/KeepAwakeManager.hpp"
#include "Orvantis/KeepAwake/KeepAwakeStandIns.hpp"
#include "Orvantis/UI/PairingWindowController.hpp"
#include "Orvantis/UI/PreferencesWindowController.hpp"
#include "Orvantis/UI/Qt/QtAppleTVPairingPanel.hpp"
#include "Orvantis/UI/Qt/QtApplicationShell.hpp"
#include "Orvantis/UI/Qt/QtPairingWindow.hpp"
#include "Orvantis/UI/Qt/QtPreferencesWindow.hpp"
#include "Support/Rig.hpp"

namespace {

using namespace orvanta;

// Every service a settings page shows, on the TV remote's virtual loop.
struct EveryPageServices : fakes::ScriptedRemoteService {
    platform::ScriptedBluetoothRadio radio;
    platform::SimulatedLockScreen screen;
    platform::ScriptedProcessExecutor runner;
    platform::FixedEnvironment environment;
    bluetoothtests::ScriptedMedia media;
    SystemControl system{SystemControl::Collaborators{
        .loop = v.loop,
        .screen = screen,
        .runner = runner,
        .worker = std::make_shared<base::InlineWork>(),
        .displaySleep = {.executable = "/usr/bin/xset", .arguments = {"dpms", "force", "off"}},
    }};
    BluetoothWakeManager bluetooth{BluetoothWakeManager::Collaborators{
        .clock = v.clock,
        .radio = radio,
        .system = system,
        .passwordManager = std::make_unique<PasswordManager>(PasswordManager::Collaborators{
            .loop = v.loop,
            .store = std::make_shared<platform::MemorySecretStore>(),
            .keychainQueue = std::make_shared<bluetoothtests::OnLoopQueue>(v.loop),
            .environment = environment,
            .account = "tester",
        }),
        .media = media,
    }};
    std::shared_ptr<keepawaketests::ScriptedLidDaemon> daemon = [] {
        auto waiting = std::make_shared<keepawaketests::ScriptedLidDaemon>();
        waiting->status = platform::DaemonRegistrationStatus::requiresApproval;
        waiting->answers = false;
        return waiting;
    }();
    KeepAwakeManager keepAwake{
        platform::UserDefaults::memory(), v.clock,
        KeepAwakeManager::Collaborators{daemon, std::make_shared<keepawaketests::InstantAssertion>(),
                                        std::make_shared<keepawaketests::InstantAssertion>(),
                                        std::make_shared<keepawaketests::QuietDisplaySession>()}};
};

TEST(QtEveryWindowOnAtspi, EveryControlOfEveryPageHasANameARoleAndMenusALabel) {
    testsupport::Rig rig("atspi-session.sh");
    ORVANTA_REQUIRE_RIG(rig);
    qttest::AccessibleApplication application(rig);

    EveryPageServices services;
    auto& v = services.v;
    const auto settle = [&] {
        v.poll();
        QCoreApplication::processEvents();
    };
    services.service.start();
    services.keepAwake.start();
    services.bluetooth.setEnabled(true);
    settle();
    ASSERT_FALSE(services.hosts.empty());
    services.hosts.back()->emit(tarnwick::AppleTVRemoteEvent::Ready{});
    services.hosts.back()->paired = {{"phone-1", "Kitchen iPhone", {}}};
    services.hosts.back()->emit(tarnwick::AppleTVRemoteEvent::Controllers{services.hosts.back()->paired});
    settle();

    QtApplicationShell shell{v.loop, true};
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
    window.showWindow();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            settle();
            return shell.preferencesWindow() && shell.preferencesWindow()->isVisible();
        },
        10000));
    const auto read = [&](const std::string& what) {
        SCOPED_TRACE(what);
        QTest::qWait(200);
        qttest::expectNamedControls(qttest::readAccessibleTree(settle), {});
    };
    const auto intent = [&](PreferencesIntent wanted) {
        window.handle(std::move(wanted));
        settle();
    };
    const auto proximity = [&](ProximityControl control, bool value = true) {
        intent({.kind = PreferencesIntent::Kind::proximity, .value = value, .control = control});
    };
    const auto press = [&](const char* name) {
        auto* button = shell.preferencesWindow()->findChild<QAbstractButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        button->click();
        settle();
    };

    read("General");
    intent({.kind = PreferencesIntent::Kind::selectTab, .tab = preferencesTabBluetooth});
    proximity(ProximityControl::bluetoothAdvanced);
    read("Bluetooth with its advanced settings");
    proximity(ProximityControl::chooseBluetoothDevice);
    read("Bluetooth's device picker");
    proximity(ProximityControl::closeBluetoothPicker);
    intent({.kind = PreferencesIntent::Kind::selectTab, .tab = preferencesTabKeepAwake});
    read("Keep awake");
    intent({.kind = PreferencesIntent::Kind::selectTab, .tab = preferencesTabAppleTV});
    press("appleTVGuideHeader");
    read("TV remote with its controls guide");
    press("appleTVPairButton");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            settle();
            return shell.preferencesWindow()->pairingPanel() &&
                   shell.preferencesWindow()->pairingPanel()->isVisible();
        },
        10000));
    read("TV remote's PIN panel");
    services.service.cancelPairing();
    settle();
    intent({.kind = PreferencesIntent::Kind::selectTab, .tab = preferencesTabAbout});
    read("About");
    auto* support = shell.preferencesWindow()->findChild<glimmory::SupportActionButton*>("supportValueLink");
    ASSERT_NE(support, nullptr);
    support->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            settle();
            return support->mailFailureSheet() && support->mailFailureSheet()->isVisible();
        },
        10000));
    read("the support sheet");
    support->mailFailureSheet()->close();
    settle();

    PairingWindowController pairing{v.loop, shell, nullptr};
    pairing.showWindow();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            settle();
            return shell.pairingWindow() && shell.pairingWindow()->isVisible();
        },
        10000));
    read("the pairing window");

    window.teardown(std::nullopt);
    shell.quit(0);
    settle();
    services.service.stop();
    settle();
}

}  // namespace
