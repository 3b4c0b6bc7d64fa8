#include <gtest/gtest.h>

#include "Orvantis/App/AppControllerFixture.hpp"
#include "Orvantis/Bluetooth/BluetoothFixture.hpp"
#include "Orvantis/Fakes/RecordingShell.hpp"
#include "Orvantis/KeepAwake/KeepAwakeManager.hpp"
#include "Orvantis/KeepAwake/KeepAwakeStandIns.hpp"
#include "Orvantis/UI/PreferencesTab.hpp"
#include "Orvantis/UI/StatusBarController.hpp"

namespace {

using namespace orvanta;
using MenuAction = StatusMenuAction;
using Check = StatusMenuCheck;

// The proximity manager with a scripted radio, on a loop of its own.
struct ProximityManager : bluetoothtests::ManagerFixture {
    // GoogleTest leaves this pure virtual in its test class, so the fixture needs a body before it
    // can be used as a plain member.
    void TestBody() override {}
};

// Members are built in the order they are declared and destroyed in reverse. The menu stands last
// because it is handed references and raw pointers to the members above it, and callbacks that
// write to the recorded lists, so it has to go first.
struct MenuFixture {
    ProximityManager proximity;
    apptest::AppControllerFixture app;
    // The initializer calls into `app`, so it has to stay declared below it.
    AppController& controller = app.launch();
    ::fakes::RecordingShell shell;
    // Shared with the keep-awake manager and kept here as well, so that a test can silence the
    // helper or give it a problem after the manager was built.
    std::shared_ptr<keepawaketests::ScriptedLidDaemon> lidHelper =
        std::make_shared<keepawaketests::ScriptedLidDaemon>();
    // Kept for the same reason: a test sets its refusal later. The other assertion and the display
    // session are not scripted by any test, so they have no name here.
    std::shared_ptr<keepawaketests::InstantAssertion> idle =
        std::make_shared<keepawaketests::InstantAssertion>();
    // Runs on the app fixture's clock, so advancing `app.v` moves time for keep-awake and the menu
    // together.
    KeepAwakeManager keepAwake{
        platform::UserDefaults::memory(), app.v.clock,
        KeepAwakeManager::Collaborators{lidHelper, idle, std::make_shared<keepawaketests::InstantAssertion>(),
                                        std::make_shared<keepawaketests::QuietDisplaySession>()}};
    // One entry for each request to open the preferences, in the order tab, restore, activate.
    std::vector<std::tuple<int, bool, bool>> opened;
    std::vector<std::string> addresses;
    int pairingWindows = 0;
    int updateChecks = 0;
    int quits = 0;
    // Built without a localization manager, like the menu in its default setup. A test that passes
    // one needs its own InterfaceTexts for the expected strings.
    InterfaceTexts texts;
    std::unique_ptr<StatusBarController> menu;

    explicit MenuFixture(LocalizationManager* localization = nullptr,
                         std::string download = "https://example.org/quillon") {
        // Keep-awake is started before the menu exists, so the menu is built over a running
        // manager.
        keepAwake.start();
        menu = std::make_unique<StatusBarController>(StatusBarController::Collaborators{
            .loop = app.v.loop,
            .app = controller,
            .shell = shell,
            .localization = localization,
            .keepAwake = &keepAwake,
            .bluetooth = proximity.manager.get(),
            .openPreferences = [this](int tab, bool restore,
                                      bool activate) { opened.emplace_back(tab, restore, activate); },
            .showPairingWindow = [this] { ++pairingWindows; },
            .checkForUpdates = [this] { ++updateChecks; },
            .quit = [this] { ++quits; },
            .openURL =
                [this](std::string_view address) {
                    // The view is copied into a string, because the text behind it need not
                    // outlive the call.
                    addresses.emplace_back(address);
                    return true;
                },
            .quillonDownloadURL = std::move(download),
        });
        // Tests read drawn() straight after construction, and that needs at least one snapshot in
        // the shell's list.
        settle();
    }

    // The proximity manager has its own loop and goes first, so that what it changes can reach the
    // menu's loop in the same call. The small step of virtual time then lets work with a short
    // delay run too.
    void settle() {
        proximity.loop.poll();
        app.v.poll();
        app.v.advance(0.01);
    }
    // The reference points into the shell's list and describes one drawing only. After a settle()
    // it is out of date and may dangle, so fetch it again, or copy the snapshot if it is needed
    // for a comparison later.
    const StatusMenuSnapshot& drawn() const { return shell.statusMenus.back(); }
    // Sends the action to the newest menu's handler without looking at whether the row is enabled.
    // That lets the tests show that the controller itself ignores the action of a disabled row.
    void choose(MenuAction action) {
        shell.statusMenuIntents.back().chosen(action);
        settle();
    }
    // The row that performs `action`, searched through the submenus too.
    static const StatusMenuRow* find(const std::vector<StatusMenuRow>& rows, MenuAction action) {
        for (const auto& row : rows) {
            // Rows of other kinds also carry an action field, so only items count. Hidden and
            // disabled rows are found too, and the first match in depth-first order wins.
            if (row.kind == StatusMenuRow::Kind::item && row.action == action) return &row;
            if (const auto* inner = find(row.children, action)) return inner;
        }
        return nullptr;
    }
    const StatusMenuRow& row(MenuAction action) const {
        const auto* found = find(drawn().rows, action);
        EXPECT_NE(found, nullptr);
        return *found;
    }
    // Some rows are reached by position: 0 is the connection, 2 holds the keep-awake submenu and 3
    // to 6 are the Bluetooth rows. A row added in front of them shifts these indexes.
    const StatusMenuRow& connectionRow() const { return drawn().rows.front(); }
    // Child 1 of this submenu is the status line that the keep-awake tests read.
    const std::vector<StatusMenuRow>& keepAwakeMenu() const { return drawn().rows[2].children; }
};

TEST(StatusBarController, TheConnectionRowAndIconFollowThePhoneAndOnlyAConnectedRowDisconnects) {
    MenuFixture f;
    EXPECT_EQ(f.drawn().iconState, ConnectionState::disconnected);
    EXPECT_EQ(f.connectionRow().title, f.texts("menu.connection.disconnected"));
    EXPECT_FALSE(f.connectionRow().enabled);

    f.controller.connectionState = ConnectionState::connecting;
    f.settle();
    EXPECT_EQ(f.drawn().iconState, ConnectionState::connecting);
    EXPECT_EQ(f.drawn().toolTip, f.texts("tooltip.app.connecting"));
    EXPECT_EQ(f.connectionRow().title, f.texts("menu.connection.connecting"));
    // The row is chosen although it is not enabled; the count below shows that no disconnect came
    // of it.
    f.choose(f.connectionRow().action);
    EXPECT_EQ(std::ranges::count(f.app.calls, "communication.disconnectAll"), 0);

    // Connected before the name is known: the row stays as it was until the name arrives.
    f.controller.connectionState = ConnectionState::connected;
    f.settle();
    // The icon follows the new state at once, while the title and the disabled state wait for the
    // name.
    EXPECT_EQ(f.drawn().iconState, ConnectionState::connected);
    EXPECT_EQ(f.connectionRow().title, f.texts("menu.connection.connecting"));
    EXPECT_FALSE(f.connectionRow().enabled);

    f.controller.currentDeviceName = std::string("Phone");
    f.settle();
    EXPECT_EQ(f.connectionRow().title,
              f.texts.format("menu.connection.connectedWithDevice", {std::string("Phone")}));
    // The expected title above comes from the same formatting call as the real one, so this
    // separate check proves that the name is really in it.
    EXPECT_NE(f.connectionRow().title.find("Phone"), std::string::npos);
    ASSERT_TRUE(f.connectionRow().enabled);
    f.choose(f.connectionRow().action);
    EXPECT_EQ(std::ranges::count(f.app.calls, "communication.disconnectAll"), 1);
}

// Where the desktop asks for consent to remote input (a Wayland session), the menu says what is
// missing until it is given (while the desktop's dialog is up, that it is asking), and its row
// opens the page whose Authorize asks again.
TEST(StatusBarController, MissingConsentToRemoteInputShowsARowThatLeadsToSettings) {
    using platform::RemoteInputConsent;
    MenuFixture f;
    const auto consentRows = {"menu.remoteInput.missing", "menu.remoteInput.asking",
                              "menu.remoteInput.unavailable"};
    // Counts top-level rows by title alone, hidden or not, so a hidden row that kept one of these
    // titles would still be counted.
    const auto missing = [&] {
        return std::ranges::count_if(f.drawn().rows, [&](const StatusMenuRow& row) {
            return std::ranges::any_of(consentRows,
                                       [&](const char* key) { return row.title == f.texts(key); });
        });
    };
    EXPECT_EQ(missing(), 0) << "an X11 session has no such consent";
    // Only while remote control is on: off, nothing is missing.
    auto& configuration = *f.controller.configurationManager();
    // A copy: nothing changes until the whole value is assigned back. The same copy is used again
    // below to switch remote control on.
    auto settings = configuration.configuration.get();
    settings.remoteControlEnabled = false;
    configuration.configuration = settings;
    // A refused consent would show the row if remote control were on, so the zero below is due to
    // the switch alone.
    f.controller.remoteInputConsent = RemoteInputConsent::refused;
    f.settle();
    EXPECT_EQ(missing(), 0);
    settings.remoteControlEnabled = true;
    // No settle is needed here, because the loop below sets a consent state and settles before it
    // looks.
    configuration.configuration = settings;
    // Five states share three titles: notAsked, refused and ended all read as missing. The
    // remaining state, allowed, is checked at the end and must show no row.
    const std::pair<RemoteInputConsent, const char*> states[] = {
        {RemoteInputConsent::notAsked, "menu.remoteInput.missing"},
        {RemoteInputConsent::asking, "menu.remoteInput.asking"},
        {RemoteInputConsent::refused, "menu.remoteInput.missing"},
        {RemoteInputConsent::ended, "menu.remoteInput.missing"},
        {RemoteInputConsent::unavailable, "menu.remoteInput.unavailable"},
    };
    for (const auto& [consent, title] : states) {
        const std::string name(platform::remoteInputConsentName(consent));
        SCOPED_TRACE(name);
        f.controller.remoteInputConsent = consent;
        f.settle();
        // Stops the test here if the row is absent, since index 1 would then be some other row.
        ASSERT_EQ(missing(), 1);
        const auto& row = f.drawn().rows[1];
        EXPECT_EQ(row.title, f.texts(title));
        // The tooltip's key is built from the state's name, so it tells apart the three states
        // that share a title.
        EXPECT_EQ(row.toolTip, f.texts("prefs.permissions.remoteInput." + name));
        EXPECT_EQ(row.action, MenuAction::showSettings);
    }
    f.choose(f.drawn().rows[1].action);
    // The last state of the loop was unavailable, so that row leads to the settings as well. A
    // count of one also shows that the state changes opened nothing by themselves.
    EXPECT_EQ(f.opened.size(), 1u);
    f.controller.remoteInputConsent = RemoteInputConsent::allowed;
    f.settle();
    EXPECT_EQ(missing(), 0);
}

TEST(StatusBarController, KeepAwakeOptionsAreUsableOnlyWhileKeepAwakeIsOnAndIdle) {
    MenuFixture f;
    const std::vector whileOn{MenuAction::toggleKeepAwakePreventScreenLock,
                              MenuAction::toggleKeepAwakePreventScreenSaver,
                              MenuAction::toggleKeepAwakeWithLidClosed};
    for (const auto action : whileOn) {
        EXPECT_FALSE(f.row(action).enabled);
        // Sent on purpose to a disabled row; the check after the loop expects all three settings
        // to be untouched.
        f.choose(action);
    }
    EXPECT_FALSE(f.keepAwake.preventScreenLock() || f.keepAwake.preventScreenSaver() ||
                 f.keepAwake.keepAwakeWithLidClosed())
        << "actions of disabled rows change nothing";
    // Starting automatically is for the next start: it is set while keep-awake is off, as on its page.
    EXPECT_TRUE(f.row(MenuAction::toggleKeepAwakeAutomatically).enabled);
    f.choose(MenuAction::toggleKeepAwakeAutomatically);
    EXPECT_TRUE(f.keepAwake.automaticallyEnable());
    EXPECT_FALSE(f.keepAwake.isEnabled());
    // Switched back off so that the loop below can expect all four options to start unchecked.
    f.choose(MenuAction::toggleKeepAwakeAutomatically);
    EXPECT_FALSE(f.keepAwake.automaticallyEnable());
    auto options = whileOn;
    options.push_back(MenuAction::toggleKeepAwakeAutomatically);

    f.choose(MenuAction::toggleKeepAwake);
    EXPECT_TRUE(f.keepAwake.isEnabled());
    // Tells the controller that the menu is about to be shown, the moment at which it can refresh
    // its rows.
    f.shell.statusMenuIntents.back().willOpen();
    f.settle();
    EXPECT_EQ(f.row(MenuAction::toggleKeepAwake).check, Check::on);
    for (const auto action : options) {
        EXPECT_TRUE(f.row(action).enabled);
        EXPECT_EQ(f.row(action).check, Check::off);
    }
    f.choose(MenuAction::toggleKeepAwakePreventScreenLock);
    f.choose(MenuAction::toggleKeepAwakeAutomatically);
    EXPECT_TRUE(f.keepAwake.preventScreenLock());
    EXPECT_TRUE(f.keepAwake.automaticallyEnable());
    EXPECT_EQ(f.row(MenuAction::toggleKeepAwakePreventScreenLock).check, Check::on);
    EXPECT_EQ(f.row(MenuAction::toggleKeepAwakePreventScreenLock).toolTip,
              f.texts("keepAwake.screenOptionsHint"));
    EXPECT_EQ(f.row(MenuAction::toggleKeepAwakeAutomatically).check, Check::on);
}

TEST(StatusBarController, AClosedLidModeTheHelperCannotConfirmShowsMixedWithItsStatusLine) {
    MenuFixture f;
    // Set before the mode is chosen, so the manager never gets a confirmation to begin with.
    f.lidHelper->answers = false;
    f.choose(MenuAction::toggleKeepAwake);
    f.choose(MenuAction::toggleKeepAwakeWithLidClosed);
    // Gives the manager virtual time to find out that no answer comes; the assertion below makes
    // that state a condition for the rest.
    f.app.v.advance(1);
    f.shell.statusMenuIntents.back().willOpen();
    f.settle();
    ASSERT_TRUE(f.keepAwake.isLidProtectionUnconfirmed());
    // Mixed means that the mode is wanted but not confirmed, which neither on nor off would say.
    EXPECT_EQ(f.row(MenuAction::toggleKeepAwakeWithLidClosed).check, Check::mixed);
    const auto& status = f.keepAwakeMenu()[1];
    EXPECT_FALSE(status.hidden);
    EXPECT_EQ(status.title, f.texts("menu.keepAwake.lidUnconfirmed"));
    // The action is passed by value, so the redraw inside choose() cannot affect it, but `status`
    // must not be used after this call.
    f.choose(status.action);
    EXPECT_EQ(f.opened.back(), std::make_tuple(preferencesTabKeepAwake, false, true));
}

// The status row says what the system refused or what kept the daemon away, and its tooltip what
// the system said and what helps.
TEST(StatusBarController, TheKeepAwakeStatusRowSaysWhyFromWhatWasMeasured) {
    MenuFixture f;
    f.lidHelper->answers = false;
    f.lidHelper->problem = KeepAwakeDaemonProblem::programReplaced;
    f.choose(MenuAction::toggleKeepAwake);
    f.choose(MenuAction::toggleKeepAwakeWithLidClosed);
    f.shell.statusMenuIntents.back().willOpen();
    f.settle();
    // Copied rather than referenced, because the choices that follow draw new snapshots.
    const auto lid = f.keepAwakeMenu()[1];
    EXPECT_EQ(lid.title, f.texts("menu.keepAwake.lidUnconfirmed"));
    EXPECT_EQ(lid.toolTip, f.texts("keepAwake.daemon.programReplaced"));

    // Keep-awake goes off and on again around the refusal, so that the idle assertion is asked for
    // anew and meets it. Nothing here lets the helper answer or removes its problem, yet the
    // status row must now name the idle refusal.
    f.choose(MenuAction::toggleKeepAwake);
    f.idle->refusal = "org.freedesktop.DBus.Error.AccessDenied: Permission denied";
    f.choose(MenuAction::toggleKeepAwake);
    const auto refused = f.keepAwakeMenu()[1];
    EXPECT_FALSE(refused.hidden);
    EXPECT_EQ(refused.title, f.texts("menu.keepAwake.idleRefused"));
    // The tooltip has to carry both parts: the hint about what helps, and the system's own message
    // word for word.
    EXPECT_NE(refused.toolTip.find("polkitd"), std::string::npos) << refused.toolTip;
    EXPECT_NE(refused.toolTip.find(f.idle->refusal), std::string::npos) << refused.toolTip;
}

// An open menu follows keep-awake as it changes, whoever changed it (the phone, the settings
// window, the helper), without waiting to be opened again; a closed-lid mode that is wanted but
// not confirmed says why in the lid row's tooltip.
TEST(StatusBarController, TheKeepAwakeRowsFollowChangesWhileTheMenuIsOpen) {
    MenuFixture f;
    f.shell.statusMenuIntents.back().willOpen();
    f.settle();
    const auto menusBefore = f.shell.statusMenus.size();
    // The change goes straight to the manager, past the menu, and willOpen() is not called again,
    // so the redraw has to come from the menu watching the manager.
    f.keepAwake.setEnabled(true);
    f.settle();
    EXPECT_GT(f.shell.statusMenus.size(), menusBefore) << "redrawn without being opened again";
    EXPECT_EQ(f.row(MenuAction::toggleKeepAwake).check, Check::on);
    EXPECT_TRUE(f.row(MenuAction::toggleKeepAwakePreventScreenSaver).enabled);
    f.keepAwake.setPreventScreenSaver(true);
    f.settle();
    EXPECT_EQ(f.row(MenuAction::toggleKeepAwakePreventScreenSaver).check, Check::on);
    // While nothing is wrong the tooltip is exactly the hint. Once the mode is unconfirmed,
    // further down, the reason and the hint must both be in it.
    EXPECT_EQ(f.row(MenuAction::toggleKeepAwakeWithLidClosed).toolTip, f.texts("keepAwake.lidHint"));

    f.lidHelper->answers = false;
    f.keepAwake.setKeepAwakeWithLidClosed(true);
    f.app.v.advance(1);
    f.settle();
    ASSERT_TRUE(f.keepAwake.isLidProtectionUnconfirmed());
    const auto& lid = f.row(MenuAction::toggleKeepAwakeWithLidClosed);
    EXPECT_EQ(lid.check, Check::mixed);
    EXPECT_NE(lid.toolTip.find(f.texts("menu.keepAwake.lidUnconfirmed")), std::string::npos) << lid.toolTip;
    EXPECT_NE(lid.toolTip.find(f.texts("keepAwake.lidHint")), std::string::npos) << lid.toolTip;

    f.keepAwake.setEnabled(false);
    f.settle();
    EXPECT_EQ(f.row(MenuAction::toggleKeepAwake).check, Check::off);
    EXPECT_FALSE(f.row(MenuAction::toggleKeepAwakePreventScreenSaver).enabled);
}

TEST(StatusBarController, BluetoothRowsShowOnlyWhileProximityIsOnAndFollowTheSignal) {
    MenuFixture f;
    // The four rows stay in the list and are only hidden, so the same indexes serve before and
    // after proximity is switched on.
    for (std::size_t index = 3; index < 7; ++index) EXPECT_TRUE(f.drawn().rows[index].hidden) << index;

    f.proximity.manager->setEnabled(true);
    f.settle();
    for (std::size_t index = 3; index < 7; ++index) EXPECT_FALSE(f.drawn().rows[index].hidden) << index;
    EXPECT_EQ(f.row(MenuAction::showBluetoothSettings).title, f.texts("menu.bluetooth.noDevice"));
    EXPECT_EQ(f.row(MenuAction::showBluetoothSettings).icon, StatusMenuIcon::none);

    // A followed phone: its name with the signal, and whether it is near, as the manager says.
    f.proximity.monitor();
    f.proximity.sample(-62);
    // The proximity manager's loop keeps its own time; advancing the app's clock in settle() does
    // not move it.
    f.proximity.loop.advance(1);
    f.settle();
    // Read back from the manager instead of expecting -62, so the test does not depend on how
    // samples become the current value. If it is -62, the title reads "Phone (-62 dBm)".
    const auto rssi = f.proximity.manager->currentRSSI.get();
    ASSERT_LT(rssi, 0);
    EXPECT_EQ(f.row(MenuAction::showBluetoothSettings).title, "Phone (" + std::to_string(rssi) + " dBm)");
    EXPECT_EQ(f.row(MenuAction::showBluetoothSettings).icon, StatusMenuIcon::phone);
    EXPECT_EQ(f.drawn().rows[6].title, f.texts("bluetooth.status.nearby"));
    EXPECT_EQ(f.drawn().rows[6].icon, StatusMenuIcon::nearby);
    // Set directly, which spares the test from playing a fading signal until the manager decides
    // by itself.
    f.proximity.manager->presence = false;
    f.settle();
    EXPECT_EQ(f.drawn().rows[6].title, f.texts("bluetooth.status.away"));
    EXPECT_EQ(f.drawn().rows[6].icon, StatusMenuIcon::away);
    f.choose(MenuAction::showBluetoothSettings);
    EXPECT_EQ(f.opened.back(), std::make_tuple(preferencesTabBluetooth, false, false));
}

TEST(StatusBarController, RowsLeadToTheirPlaces) {
    MenuFixture f;
    struct Case {
        MenuAction action;
        std::tuple<int, bool, bool> opened;
    };
    // Among these four, only showSettings asks to restore, and only the Apple TV and keep-awake
    // rows ask to activate.
    for (const auto& c : {Case{MenuAction::showSettings, {preferencesTabGeneral, true, false}},
                          Case{MenuAction::showAbout, {preferencesTabAbout, false, false}},
                          Case{MenuAction::showAppleTVSettings, {preferencesTabAppleTV, false, true}},
                          Case{MenuAction::showKeepAwakeSettings, {preferencesTabKeepAwake, false, true}}}) {
        f.choose(c.action);
        EXPECT_EQ(f.opened.back(), c.opened) << static_cast<int>(c.action);
    }
    f.choose(MenuAction::showPairingQRCode);
    f.choose(MenuAction::checkForUpdates);
    f.choose(MenuAction::openQuillonDownloadPage);
    // The quit callback only counts, so the menu stays usable for the checks below.
    f.choose(MenuAction::quitApp);
    EXPECT_EQ(f.pairingWindows, 1);
    EXPECT_EQ(f.updateChecks, 1);
    EXPECT_EQ(f.addresses, std::vector<std::string>{"https://example.org/quillon"});
    EXPECT_EQ(f.quits, 1);

    // The TV remote's switch goes through the stored settings.
    f.choose(MenuAction::toggleAppleTV);
    EXPECT_TRUE(f.controller.configurationManager()->configuration.get().appleTVRemote.enabled);
    EXPECT_EQ(f.row(MenuAction::toggleAppleTV).check, Check::on);
    // Switching the remote on is not enough to make its pairing row usable.
    EXPECT_FALSE(f.row(MenuAction::pairAppleTV).enabled);
}

TEST(StatusBarController, ADownloadAddressThatIsNoWebAddressOpensNothing) {
    // Among these are an address without a scheme, one with a scheme that is not for the web, one
    // without a host and one with a space in its host. The address is fixed when the menu is
    // built, so each needs a fixture of its own.
    for (const char* address :
         {"", "velmark.org/quillon", "javascript:alert(1)", "https://", "https://a b"}) {
        MenuFixture f(nullptr, address);
        f.choose(MenuAction::openQuillonDownloadPage);
        EXPECT_TRUE(f.addresses.empty()) << address;
    }
}

TEST(StatusBarController, ThePairingRowSaysRepairOnceAPhoneIsPaired) {
    MenuFixture f;
    EXPECT_EQ(f.row(MenuAction::showPairingQRCode).title, f.texts("menu.pairing.showQRCode"));
    // The row keeps its action in both states and only its title changes, which is why the same
    // lookup finds it again.
    f.controller.isPaired = true;
    f.settle();
    EXPECT_EQ(f.row(MenuAction::showPairingQRCode).title, f.texts("menu.pairing.repair"));
}

TEST(StatusBarController, ResettingAsksFirstAndShowsThePairingWindowAfterTheReset) {
    MenuFixture f;
    f.choose(MenuAction::resetPairing);
    ASSERT_EQ(f.shell.alerts.size(), 1u);
    EXPECT_EQ(f.shell.alerts[0].first.title, f.texts("alert.resetPairing.title"));
    // The cancel button has index 1, so answer(1) below declines and answer(0) confirms.
    EXPECT_EQ(f.shell.alerts[0].first.cancelButton, 1u);
    f.shell.answer(1);
    // Lets time pass, so that a reset started in spite of the refusal would have a chance to show.
    f.app.v.advance(1);
    EXPECT_EQ(f.pairingWindows, 0);

    f.choose(MenuAction::resetPairing);
    f.shell.answer(0);
    f.settle();
    EXPECT_EQ(f.pairingWindows, 0) << "the services restart first";
    // The window follows only after the restart delay; the extra 0.1 carries the clock safely past
    // it.
    f.app.v.advance(AppController::restartDelayAfterReset + 0.1);
    EXPECT_EQ(f.pairingWindows, 1);
}

TEST(StatusBarController, ALanguageChangeRebuildsTheMenuInTheNewLanguageAndDirection) {
    auto defaults = platform::UserDefaults::memory();
    // The system's languages and locale are supplied by the test, so the machine it runs on does
    // not matter. The object is declared before the fixture because the menu keeps a pointer to it
    // until it is destroyed.
    LocalizationManager localization(
        defaults, StringCatalog::builtIn(), [] { return std::vector<std::string>{"en"}; },
        [] { return std::string("en_US"); });
    MenuFixture f(&localization);
    // A state other than the initial one, so that a rebuild which fell back to the defaults would
    // be noticed.
    f.controller.connectionState = ConnectionState::connecting;
    f.settle();
    // A copy, since the language change draws a new menu and the English titles are compared at
    // the end.
    const auto english = f.drawn();
    EXPECT_FALSE(english.rightToLeft);

    localization.setSelectedLanguage(AppLanguage::ar);
    f.settle();
    const InterfaceTexts arabic(&localization);
    EXPECT_TRUE(f.drawn().rightToLeft);
    EXPECT_EQ(f.connectionRow().title, arabic("menu.connection.connecting")) << "the row keeps its state";
    EXPECT_EQ(f.row(MenuAction::quitApp).title, arabic("menu.quit"));
    // A missing translation could make both lookups agree on the same text, so this proves that
    // the title really changed. Quit is the last row of the menu.
    EXPECT_NE(f.row(MenuAction::quitApp).title, english.rows.back().title);
}

}  // namespace
