/*
 * Tests the preferences model, its window controller and the session that keeps one window,
 * against a simulated clock, scripted desktop access and a recording shell. ScriptedAccess
 * supplies the desktop's answers as callbacks, ModelFixture launches the application and builds a
 * model over them, and PreferencesFixture adds a session whose windows draw into the shell. A
 * window test sends an intent, lets the loop run, then reads the last page drawn and the counters.
 * Time moves through the fixture's advance, so polls and deadlines are checked to the second
 * without waiting. What a window is built from has to be set before its first show.
 */
#include <gtest/gtest.h>

#include "Fennory/SupportDiagnostics.hpp"
#include "Orvantis/App/AppControllerFixture.hpp"
#include "Orvantis/Fakes/RecordingShell.hpp"
#include "Orvantis/UI/PreferencesWindowSession.hpp"
#include "Platform/Simulated/RecordingRemoteDesktopDevices.hpp"

namespace {

using namespace orvanta;
using IntentKind = PreferencesIntent::Kind;

// The desktop's answer about access, as the test sets it; every question is counted.
struct ScriptedAccess {
    // Read at the moment of each probe, so a test changes the desktop's answer by assigning here
    // and then letting a poll tick or calling a refresh.
    platform::DesktopAccessReport report;
    int probes = 0;
    int requests = 0;
    // Whether the desktop has accessibility settings it opens.
    bool settingsOpen = true;
    // Keeps the answer in `pending`, as a desktop slow to start its settings would.
    bool deferAnswer = false;
    // Filled by a request while deferAnswer is set. The test calls it itself, with the answer as
    // argument, and may do so after the window has closed.
    std::function<void(bool)> pending;
    // Where the desktop's consent is published, in a Wayland session.
    base::Published<std::optional<platform::RemoteInputConsent>>* consent = nullptr;

    // The callbacks capture this object, so it has to outlive the models built from them and stay
    // at its address. The consent pointer is copied here and now: setting it later does not reach
    // services already handed out.
    PreferencesServices services(ConfigurationManager* configuration, PairingManager* pairing) {
        return PreferencesServices{
            .configuration = configuration,
            .pairing = pairing,
            .probeAccess =
                [this](std::function<void(platform::DesktopAccessReport)> answer) {
                    // Counted before answering, and answered within the call itself. A test that
                    // wants a late answer has to replace this callback.
                    ++probes;
                    answer(report);
                },
            .requestAccessibility =
                [this](std::function<void(bool)> answered) {
                    ++requests;
                    // Decided per request, so a test sets the flag before it sends the request.
                    // Either way the request has already been counted.
                    if (deferAnswer) {
                        pending = std::move(answered);
                    } else {
                        answered(settingsOpen);
                    }
                },
            .remoteInputConsent = consent,
        };
    }
};

// Member order matters, because the default initializers run from top to bottom: launch() uses
// app, desktop and wayland_, and the model needs the controller, access and texts.
struct ModelFixture {
    explicit ModelFixture(bool wayland = false) : wayland_(wayland) {}

    apptest::AppControllerFixture app;
    // The desktop's devices, lent to the hub only in a Wayland session; nothing asked yet.
    platform::RecordingRemoteDesktopDevices desktop;
    // Has to stay above controller, whose initializer calls launch(), which reads this flag.
    // Declared below it, the flag would be read before it has a value.
    bool wayland_;
    AppController& controller = launch();
    ScriptedAccess access;
    InterfaceTexts texts;
    // Built while access.consent is still null, even in a Wayland fixture, because a derived
    // constructor sets it later. This model therefore learns of access through probes.
    std::unique_ptr<PreferencesViewModel> model = make(controller.configurationManager());

    // Builds a further model over the same access script, so its probes add to the same counters.
    // Passing null stands for an application without its configuration service.
    std::unique_ptr<PreferencesViewModel> make(ConfigurationManager* configuration) {
        return std::make_unique<PreferencesViewModel>(
            app.v.clock, access.services(configuration, controller.pairingManager()), texts);
    }
    ConfigurationManager& configuration() { return *controller.configurationManager(); }
    platform::SimulatedLoginItemService& loginItems() { return app.factory.loginItems; }

private:
    // Sets the consent and lends the devices before the launch, so that the hub comes up with them
    // already in place.
    AppController& launch() {
        desktop.state = platform::RemoteInputConsent::notAsked;
        if (wayland_) app.factory.remoteDesktop = &desktop;
        return app.launch();
    }
};

TEST(PreferencesViewModel, ASecondPollWithinTheFirstMovesTheDeadlineOfTheOneTimer) {
    ModelFixture f;
    f.model->startPermissionPolling(PreferencesViewModel::pollAfterShow);
    f.app.v.advance(5);
    // Read before the second start, so that a probe made by the restart itself would also show up
    // in the difference.
    const int probesBefore = f.access.probes;
    f.model->startPermissionPolling(PreferencesViewModel::pollAfterRequest);
    EXPECT_EQ(f.model->pollDeadline(), f.app.v.clock.uptime() + 60);
    // Half a second short of the new deadline: the ticks at 1 to 59 seconds give 59 probes. A
    // second timer left over from the first start would push the count higher.
    f.app.v.advance(59.5);
    EXPECT_TRUE(f.model->isPolling());
    EXPECT_EQ(f.access.probes - probesBefore, 59) << "one question a second, from one timer";
    // Now 60.5 seconds after the second start, past the 60 second deadline, so the timer stops and
    // the deadline is cleared.
    f.app.v.advance(1);
    EXPECT_FALSE(f.model->isPolling());
    EXPECT_FALSE(f.model->pollDeadline());
}

TEST(PreferencesViewModel, AGrantWhilePollingIsSeenWithinASecondAndEndsThePoll) {
    ModelFixture f;
    EXPECT_FALSE(f.model->accessibilityPermission());
    f.model->startPermissionPolling(PreferencesViewModel::pollAfterShow);
    // Three ticks without access first, which shows that the poll goes on while the answer stays
    // negative.
    f.app.v.advance(3);
    // The accessibility bus is left out on purpose: the permission below comes from the input
    // display, and it alone is enough to end the poll.
    f.access.report = {.inputDisplay = true, .accessibilityBus = false, .audioServer = true};
    f.app.v.advance(1);
    EXPECT_TRUE(f.model->accessibilityPermission());
    EXPECT_TRUE(f.model->access().audioServer);
    EXPECT_FALSE(f.model->isPolling());
}

TEST(PreferencesViewModel, AClosedModelNeitherPollsNorTakesLateAnswers) {
    ModelFixture f;
    std::function<void(platform::DesktopAccessReport)> late;
    auto services = f.access.services(f.controller.configurationManager(), nullptr);
    // Keeps the answer instead of giving it, so the test can deliver it after the close. It has to
    // be replaced before the model is built, because the constructor already asks.
    services.probeAccess = [&](auto answer) { late = std::move(answer); };
    PreferencesViewModel model(f.app.v.clock, services, f.texts);
    // Proves that the constructor sent a probe. Without it the call below would invoke an empty
    // function.
    ASSERT_TRUE(late);
    model.close();
    // A positive answer, which an open model would take over. The permission staying false shows
    // that the close cut it off.
    late({.inputDisplay = true});
    EXPECT_FALSE(model.accessibilityPermission());
    model.startPermissionPolling(12);
    EXPECT_FALSE(model.isPolling());
}

TEST(PreferencesViewModel, WithoutTheConfigurationServiceNothingIsAskedAndTheLoginItemIsUnavailable) {
    ModelFixture f;
    // Read before the second model exists, so a probe from its constructor would be noticed as
    // well as one from its poll.
    const int probes = f.access.probes;
    auto model = f.make(nullptr);
    model->startPermissionPolling(12);
    // One second beyond the 12 asked for, so the whole length of a poll would have passed.
    f.app.v.advance(13);
    EXPECT_EQ(f.access.probes, probes);
    EXPECT_FALSE(model->accessibilityPermission());
    model->setAutoStart(true);
    EXPECT_TRUE(model->showAutoStartAlert());
    EXPECT_EQ(model->autoStartAlertMessage(), f.texts("prefs.general.autostart.error.unavailable"));
}

TEST(PreferencesViewModel, TheLoginItemShowsWhatTheSystemReportsAfterEachChange) {
    {
        ModelFixture f;
        // The system takes the registration but wants the user's approval. That counts as switched
        // on, with no alert, and the system's settings are opened once so the user can approve.
        f.loginItems().setStatusAfterRegistration(platform::LoginItemStatus::requiresApproval);
        f.model->setAutoStart(true);
        EXPECT_EQ(f.loginItems().settingsOpened(), 1);
        EXPECT_FALSE(f.model->showAutoStartAlert());
        EXPECT_TRUE(f.model->autoStart());
        EXPECT_TRUE(f.model->autoStartRequiresApproval());
    }
    {
        ModelFixture f;
        // A refused registration leaves the switch off, since the model shows the state reported
        // afterwards and not the one asked for.
        f.loginItems().refuseRegistration("no autostart folder");
        f.model->setAutoStart(true);
        EXPECT_FALSE(f.model->autoStart());
        ASSERT_TRUE(f.model->showAutoStartAlert());
        // Looks for the system's reason inside the message, so the wording around it can change
        // without breaking the test.
        EXPECT_NE(f.model->autoStartAlertMessage().find("no autostart folder"), std::string::npos);
        f.model->dismissAutoStartAlert();
        EXPECT_FALSE(f.model->showAutoStartAlert());
    }
}

TEST(PreferencesViewModel, AccessArrivingWhileTheWindowIsOpenTurnsRemoteControlOn) {
    ModelFixture f;
    // Switching off needs no access, and none is granted yet. It gives the stored setting a known
    // value, so the later change to on can come from nothing but the grant.
    f.model->setRemoteControl(false);
    ASSERT_FALSE(f.configuration().configuration.get().remoteControlEnabled);

    // Granted without the user trying the switch first: it turns on all the same.
    f.access.report.inputDisplay = true;
    // The model compares this answer with the one before it. The step from no access to access is
    // what turns the switch on and stores it.
    f.model->refreshPermissions("test");
    EXPECT_TRUE(f.model->remoteControlEnabled());
    EXPECT_TRUE(f.configuration().configuration.get().remoteControlEnabled);

    // Switched off with access granted, revoked and granted again: on again.
    EXPECT_TRUE(f.model->setRemoteControl(false));
    // The revocation has to be seen by a refresh of its own. Changing the report to false and back
    // between two refreshes would look like no change at all.
    f.access.report.inputDisplay = false;
    f.model->refreshPermissions("test");
    EXPECT_FALSE(f.model->remoteControlEnabled());
    f.access.report.inputDisplay = true;
    f.model->refreshPermissions("test");
    EXPECT_TRUE(f.configuration().configuration.get().remoteControlEnabled);

    // Without access the switch is refused and nothing is stored, until the access the user
    // asked for arrives.
    f.model->setRemoteControl(false);
    f.access.report.inputDisplay = false;
    f.model->refreshPermissions("test");
    // The return value tells whether the switch was taken. Here it is false, and the stored
    // setting checked next has not moved.
    EXPECT_FALSE(f.model->setRemoteControl(true));
    EXPECT_FALSE(f.configuration().configuration.get().remoteControlEnabled);
    // Also starts a poll, which is why the grant below is noticed without a call to
    // refreshPermissions.
    f.model->requestAccessibility();
    EXPECT_EQ(f.access.requests, 1);
    // Five seconds pass without a grant, then the tick of the sixth second finds it, switches
    // remote control on and ends the poll.
    f.app.v.advance(5);
    f.access.report.inputDisplay = true;
    f.app.v.advance(1);
    EXPECT_TRUE(f.model->remoteControlEnabled());
    EXPECT_TRUE(f.configuration().configuration.get().remoteControlEnabled);
    EXPECT_FALSE(f.model->isPolling());
}

TEST(PreferencesViewModel, AccessAlreadyThereWhenTheWindowOpensLeavesASwitchedOffRemoteOff) {
    ModelFixture f;
    f.model->setRemoteControl(false);
    // Changed before the new model is built, so its very first probe reads access as granted. The
    // fixture's own model is not refreshed afterwards, so it cannot switch the shared setting on.
    f.access.report.inputDisplay = true;
    // A new window's first answer is no change of access.
    auto model = f.make(f.controller.configurationManager());
    f.app.v.poll();
    EXPECT_TRUE(model->accessibilityPermission());
    EXPECT_FALSE(model->remoteControlEnabled());
    EXPECT_FALSE(f.configuration().configuration.get().remoteControlEnabled);
    // Off always works.
    EXPECT_TRUE(model->setRemoteControl(false));
}

TEST(PreferencesViewModel, ASwitchWhoseSaveFailedGoesBackAndSaysSo) {
    ModelFixture f;
    // With access granted, switching on is not refused for want of it, so a switch that goes back
    // does so because of the save.
    f.access.report.inputDisplay = true;
    ConfigurationManager::Options options;
    // The parent folder does not exist, so writing the file fails whatever rights the user running
    // the test has.
    options.configurationFileURL = f.app.factory.folder.path() / "no-such-folder" / "config.json";
    ConfigurationManager unwritable(f.loginItems(), options);
    PreferencesViewModel model(f.app.v.clock, f.access.services(&unwritable, nullptr), f.texts);
    // Read rather than assumed, so the test holds whichever way the setting starts out: the switch
    // is always moved to the opposite value.
    const bool before = model.remoteControlEnabled();

    model.setRemoteControl(!before);
    EXPECT_TRUE(model.saveFailed());
    EXPECT_EQ(model.remoteControlEnabled(), before);
    EXPECT_EQ(unwritable.configuration.get().remoteControlEnabled, before) << "memory matches the file";
}

// Keep-awake whose reset of the user's settings waits until the test lets it finish.
class GatedKeepAwakeReset final : public KeepAwakeSettingsResetter {
public:
    // Stays suspended until the test calls finish on the gate, and the value given there becomes
    // the result of the reset.
    base::Awaitable<bool> resetUserSettings() override { co_return co_await base::OneShotSignal::wait(gate); }
    std::shared_ptr<base::OneShotSignal> gate = std::make_shared<base::OneShotSignal>();
};

TEST(PreferencesViewModel, ASecondClearWhileOneRunsIsRefusedAndTheFirstReportsItsOutcome) {
    ModelFixture f;
    GatedKeepAwakeReset keepAwake;
    f.configuration().setUserDataServices(UserDataServices{.keepAwake = &keepAwake});
    std::vector<bool> results;
    // Needs a name of its own: a coroutine lambda reaches its captures through the lambda object,
    // which has to live until both runs have ended. A temporary would be gone at the first
    // suspension.
    auto run = [&]() -> base::Awaitable<void> { results.push_back(co_await f.model->clearData()); };
    auto first = base::spawn(f.app.v.loop, run);
    // Lets the first clear run up to the gate, so that the second one really meets a clear in
    // progress.
    f.app.v.poll();
    EXPECT_TRUE(f.model->isClearingData());
    auto second = base::spawn(f.app.v.loop, run);
    f.app.v.poll();
    // The refused run finishes first, so its false is results[0] and the outcome of the first
    // clear becomes results[1].
    EXPECT_EQ(results, std::vector<bool>{false}) << "the second request returns at once";
    // The reset itself succeeds, and the first clear can now go on to its end and report.
    keepAwake.gate->finish(true);
    f.app.v.poll();
    ASSERT_EQ(results.size(), 2u);
    // Some services of the fixture are missing, so the clear as a whole reports failure.
    EXPECT_FALSE(results[1]);
    EXPECT_FALSE(f.model->isClearingData());
}

// The window's main-loop side through a session, over the application hub of the fixture.
struct PreferencesFixture : ModelFixture {
    // In a Wayland session the windows follow the consent the hub publishes.
    explicit PreferencesFixture(bool wayland = false) : ModelFixture(wayland) {
        // Runs after the base is built and before any window exists. The session's factory asks
        // for the services at show time, so its windows do get the pointer.
        if (wayland) access.consent = &controller.remoteInputConsent;
    }

    ::fakes::RecordingShell shell;
    // Read when a window is built, like site and localization, so a test changes it before the
    // first show.
    platform::PortalBackendHint portalBackend;
    int cancelledPairings = 0;
    int resets = 0;
    int pairingWindows = 0;
    std::vector<std::string> opened;
    LocalizationManager* localization = nullptr;
    // A lambda called on the spot, so the version and build have fixed values that the About tests
    // can compare with.
    ApplicationSiteSettings site = [] {
        ApplicationSiteSettings settings;
        settings.version = "2.1";
        settings.build = "77";
        return settings;
    }();
    // Builds a controller when the session needs a new window, reading the fixture's members at
    // that time. Declared last and so destroyed first, the session goes while the shell, site and
    // counters its callbacks use still exist.
    PreferencesWindowSession session{[this](int tab) {
        return std::make_unique<PreferencesWindowController>(
            tab,
            PreferencesWindowCollaborators{
                .clock = app.v.clock,
                .shell = shell,
                .localization = localization,
                .services = access.services(controller.configurationManager(), controller.pairingManager()),
                .site = site,
                .showPairingWindow = [this] { ++pairingWindows; },
                .resetPairing = [this] { ++resets; },
                .openURL =
                    [this](std::string_view address) {
                        // Notes the address and reports success, so a refusal seen by a test comes
                        // from the controller and not from the desktop.
                        opened.emplace_back(address);
                        return true;
                    },
                .diagnostics =
                    [] {
                        return fennory::SupportDiagnostics{.systemName = "Debian GNU/Linux 12 (bookworm)",
                                                           .systemVersion = "12",
                                                           .kernelRelease = "6.1.0-13-amd64"};
                    },
                .cancelAppleTVPairing = [this] { ++cancelledPairings; },
                .portalBackend = portalBackend,
            });
    }};

    // The last page recorded. A redraw is recorded after it, so a reference kept across an intent
    // still shows the older page: call this again instead.
    const PreferencesWindowSnapshot& drawn() const { return shell.preferencesWindow.back(); }
    // Uses the last intent callback the shell was given, which stays callable after a close and so
    // also serves to send late intents. The poll then runs the work this has queued, before the
    // test looks at the result.
    void user(PreferencesIntent intent) {
        shell.preferencesIntents.back()(std::move(intent));
        app.v.poll();
    }
    // Closes as the user would, with the frame the window had last. That frame is what the session
    // uses to place the next window.
    void close(WindowFrame frame = {10, 20, 820, 600}) { user({.kind = IntentKind::closed, .frame = frame}); }
};

TEST(PreferencesWindowSession, OneWindowAtATimeThatReopensOnItsLastTabAndPlace) {
    PreferencesFixture f;
    f.session.show(preferencesTabGeneral, true);
    // With nothing remembered yet, restoring falls back to the tab passed in.
    EXPECT_EQ(f.drawn().tab, preferencesTabGeneral) << "the first show restores tab 0";
    auto* first = f.session.controller();
    f.session.show(preferencesTabBluetooth, false);
    f.session.show(preferencesTabKeepAwake, false);
    EXPECT_EQ(f.session.controller(), first);
    EXPECT_EQ(f.drawn().tab, preferencesTabKeepAwake);
    // Counts how often the window was brought up, apart from how often its page was drawn, so that
    // coming forward can be told from a rebuild.
    const auto shows = f.shell.preferencesWindowShows.size();
    f.session.show(preferencesTabAbout, true);
    EXPECT_EQ(f.drawn().tab, preferencesTabKeepAwake) << "restoring keeps the open window's tab";
    EXPECT_EQ(f.shell.preferencesWindowShows.size(), shows + 1) << "but brings it forward";

    f.session.show(preferencesTabAppleTV, false);
    // Leaves both things the next show has to bring back: the tab selected last and a frame
    // different from the default one.
    f.close({30, 40, 820, 600});
    EXPECT_FALSE(f.session.hasVisibleWindow());
    f.session.show(preferencesTabGeneral, true);
    EXPECT_EQ(f.drawn().tab, preferencesTabAppleTV);
    EXPECT_EQ(f.shell.preferencesWindowShows.back().second, (WindowFrame{30, 40, 820, 600}));

    f.close();
    // Without the restore flag the tab asked for wins over the remembered one, which is still the
    // TV tab.
    f.session.show(preferencesTabAbout, false);
    EXPECT_EQ(f.drawn().tab, preferencesTabAbout);
}

TEST(PreferencesWindowController, LeavingTheTVRemoteTabOrClosingEndsItsPairingWindow) {
    PreferencesFixture f;
    f.session.show(preferencesTabAppleTV, false);
    auto& window = *f.session.controller();
    // Counts the pages drawn so far, since choosing the tab already shown must not add one.
    const auto drawn = f.shell.preferencesWindow.size();
    window.selectTab(preferencesTabAppleTV);
    EXPECT_EQ(f.shell.preferencesWindow.size(), drawn) << "the shown tab is not rebuilt";

    // Leaving the TV tab gives the first cancel. The next move, General to About, starts from
    // another tab and leaves the count at 1.
    window.selectTab(preferencesTabGeneral);
    EXPECT_EQ(f.cancelledPairings, 1);
    window.selectTab(preferencesTabAbout);
    EXPECT_EQ(f.cancelledPairings, 1) << "a request between two other tabs does not";
    // Comes as an intent from the sidebar instead of a call to selectTab. It cancels even though
    // neither About nor Bluetooth is the TV tab.
    f.user({.kind = IntentKind::selectTab, .tab = preferencesTabBluetooth});
    EXPECT_EQ(f.cancelledPairings, 2) << "a sidebar choice always does";
    EXPECT_EQ(window.currentTab(), preferencesTabBluetooth);

    // The close cancels once more although the TV tab is not shown, and it closes the model too,
    // which stops its polling.
    f.close();
    EXPECT_EQ(f.cancelledPairings, 3);
    EXPECT_TRUE(window.viewModel()->isClosed());
    const auto after = f.shell.preferencesWindow.size();
    // Both intents arrive after the close. Neither may draw a page or cancel again, or the count
    // of 3 would grow.
    f.user({.kind = IntentKind::selectTab, .tab = preferencesTabAbout});
    f.user({.kind = IntentKind::closed});
    EXPECT_EQ(f.shell.preferencesWindow.size(), after) << "late intents change nothing";
    EXPECT_EQ(f.cancelledPairings, 3);
}

TEST(PreferencesWindowController, ShowingTheOpenWindowAgainRefreshesAccessAndPollsForTwelveSeconds) {
    PreferencesFixture f;
    f.session.show(preferencesTabGeneral, true);
    // One second past the twelve that a show polls for, so the poll seen further down can come
    // only from the second show.
    f.app.v.advance(13);
    EXPECT_FALSE(f.session.controller()->viewModel()->isPolling());
    const int probes = f.access.probes;
    f.session.show(preferencesTabGeneral, true);
    // Exactly one more: the second show asks at once, without waiting for the first tick of its
    // new poll.
    EXPECT_EQ(f.access.probes, probes + 1);
    EXPECT_TRUE(f.session.controller()->viewModel()->isPolling());
}

TEST(PreferencesWindowController, AnUnknownTabShowsTheGeneralPageWithNoEntrySelected) {
    PreferencesFixture f;
    // No sidebar entry has the number 7. The tab is kept as given, which leaves the sidebar
    // without a selection.
    f.session.show(7, false);
    EXPECT_EQ(f.drawn().tab, 7);
    EXPECT_TRUE(std::ranges::none_of(f.drawn().sidebar, [](const auto& entry) { return entry.tab == 7; }));
    // The language list belongs to the General page, so its being filled shows which content was
    // built.
    EXPECT_FALSE(f.drawn().general.languages.empty());
}

TEST(PreferencesWindowController, TheRemoteControlSwitchAsksForAccessAndALaterGrantTurnsItOnAllTheSame) {
    PreferencesFixture f;
    f.session.show(preferencesTabGeneral, true);
    // Access is not granted, so the intent leads to a question and the switch stays off in the
    // page drawn next.
    f.user({.kind = IntentKind::setRemoteControl, .value = true});
    ASSERT_EQ(f.shell.alerts.size(), 1u);
    EXPECT_EQ(f.shell.alerts[0].first.title, f.texts("prefs.general.remoteControl.permissionAlert.title"));
    EXPECT_FALSE(f.drawn().general.remoteControlEnabled);
    f.shell.answer(1);  // Cancel
    f.app.v.poll();
    f.access.report.inputDisplay = true;
    // The poll begun by the show still has time left, so a tick within these two seconds finds the
    // grant.
    f.app.v.advance(2);
    // Declining the alert asked for nothing, but access that arrives turns the switch on.
    EXPECT_TRUE(f.drawn().general.remoteControlEnabled);
    EXPECT_TRUE(f.drawn().general.accessibilityGranted);
    EXPECT_TRUE(f.drawn().general.saveError.empty());
}

// A Wayland desktop takes input only once the user allowed it in the desktop's own dialog: the
// input row says where that stands, and the note says who asks.
TEST(PreferencesWindowController, InAWaylandSessionTheInputRowFollowsTheDesktopsConsent) {
    using platform::RemoteInputConsent;
    // Not a Wayland fixture, so no published consent is attached: the state reaches the page
    // through the probe's report alone. The back end hint stays empty, which is why the
    // unavailable state shows its plain text.
    PreferencesFixture f;
    for (const auto consent :
         {RemoteInputConsent::notAsked, RemoteInputConsent::asking, RemoteInputConsent::refused,
          RemoteInputConsent::ended, RemoteInputConsent::unavailable, RemoteInputConsent::allowed}) {
        // The name doubles as the last part of the text's key: for notAsked the row shows the text
        // of prefs.permissions.remoteInput.notAsked. Allowed is the exception and shares the
        // general granted text.
        const std::string name(platform::remoteInputConsentName(consent));
        SCOPED_TRACE(name);
        const bool allowed = consent == RemoteInputConsent::allowed;
        f.access.report = {
            .inputDisplay = allowed, .accessibilityBus = true, .audioServer = true, .remoteInput = consent};
        // The first round opens the window and the later ones show it again. Each show probes, so
        // the page takes up the report just set.
        f.session.show(preferencesTabGeneral, true);
        f.app.v.poll();
        const auto& general = f.drawn().general;
        ASSERT_FALSE(general.permissions.empty());
        EXPECT_EQ(general.permissions.front().title, f.texts("prefs.permissions.remoteInput.title"));
        EXPECT_EQ(general.permissions.front().detail,
                  f.texts(allowed ? "prefs.permissions.granted" : "prefs.permissions.remoteInput." + name));
        EXPECT_NE(general.permissions.front().detail, "prefs.permissions.remoteInput." + name)
            << "a text for it";
        EXPECT_EQ(general.permissions.front().granted, allowed);
        EXPECT_EQ(general.accessibilityGranted, allowed);
        EXPECT_EQ(general.remoteInputNote, f.texts("prefs.general.remoteControl.remoteInputNote"));
    }
    // An X11 session keeps its display row and its own note.
    f.access.report = {.inputDisplay = true, .accessibilityBus = true, .audioServer = true};
    f.session.show(preferencesTabGeneral, true);
    f.app.v.poll();
    EXPECT_EQ(f.drawn().general.permissions.front().title, f.texts("prefs.permissions.display.title"));
    EXPECT_TRUE(f.drawn().general.remoteInputNote.empty());
}

// On a desktop without a tray the window is open when the phone's first input brings the
// desktop's dialog up: the page follows the dialog and what comes after it as it happens, long
// after the window's poll has ended, and a probe that read the consent before a change does not
// put the old state back.
TEST(PreferencesWindowController, TheOpenPageFollowsTheDesktopsConsentAsItChanges) {
    using platform::RemoteInputConsent;
    // A Wayland fixture, so consent set on the simulated desktop devices reaches the open page
    // through what the hub publishes.
    PreferencesFixture f(true);
    // Left unchanged for the whole test. The probe goes on saying notAsked, so whatever changes on
    // the page comes from the published consent.
    f.access.report = {.inputDisplay = false,
                       .accessibilityBus = true,
                       .audioServer = true,
                       .remoteInput = RemoteInputConsent::notAsked};
    f.session.show(preferencesTabGeneral, true);
    // Lets the poll run out first, or a tick might be what updates the row.
    f.app.v.advance(PreferencesViewModel::pollAfterShow + 1);
    ASSERT_FALSE(f.session.controller()->viewModel()->isPolling());
    // Fetches the newest page on each call and returns the row as a copy, so no check below looks
    // at an older drawing.
    const auto inputRow = [&f] { return f.drawn().general.permissions.front(); };
    EXPECT_EQ(inputRow().detail, f.texts("prefs.permissions.remoteInput.notAsked"));
    const int probes = f.access.probes;
    // The dialog comes up twice, once ending in consent and once in refusal. The list ends on
    // allowed so that the stale probe below has a granted state it could wrongly undo.
    for (const auto consent :
         {RemoteInputConsent::asking, RemoteInputConsent::allowed, RemoteInputConsent::ended,
          RemoteInputConsent::asking, RemoteInputConsent::refused, RemoteInputConsent::allowed}) {
        const std::string name(platform::remoteInputConsentName(consent));
        SCOPED_TRACE(name);
        const bool allowed = consent == RemoteInputConsent::allowed;
        f.desktop.setConsent(consent);
        f.app.v.poll();
        EXPECT_EQ(inputRow().title, f.texts("prefs.permissions.remoteInput.title"));
        EXPECT_EQ(inputRow().detail,
                  f.texts(allowed ? "prefs.permissions.granted" : "prefs.permissions.remoteInput." + name));
        EXPECT_EQ(inputRow().granted, allowed);
        EXPECT_EQ(f.drawn().general.accessibilityGranted, allowed);
        EXPECT_TRUE(f.drawn().general.permissions[1].granted) << "the other rows stay as probed";
    }
    EXPECT_EQ(f.access.probes, probes) << "followed without asking the desktop again";
    // Shown again, the probe still reports what it read before the dialog.
    f.session.show(preferencesTabGeneral, true);
    f.app.v.poll();
    EXPECT_TRUE(inputRow().granted);
    EXPECT_TRUE(f.drawn().general.accessibilityGranted);
}

// A Wayland desktop whose portal has no remote desktop is told which back end to install, where
// that is known for the running desktop, and otherwise which desktop's back end lacks it.
TEST(PreferencesWindowController, ADesktopWithoutRemoteDesktopIsToldWhatItLacks) {
    // One desktop and the text it should get: argument is the word placed into the text, and is
    // empty where the text takes none.
    struct Case {
        platform::PortalBackendHint backend;
        std::string key;
        std::string argument;
    };
    // A known back end wins: its name goes into the install text even though the desktop is known
    // too. With just the desktop known, that is named instead, and with neither the text stands
    // alone.
    const Case cases[] = {
        {{"ubuntu", "xdg-desktop-portal-gnome"},
         "prefs.permissions.remoteInput.unavailable.install",
         "xdg-desktop-portal-gnome"},
        {{"KDE", "xdg-desktop-portal-kde"},
         "prefs.permissions.remoteInput.unavailable.install",
         "xdg-desktop-portal-kde"},
        {{"XFCE", ""}, "prefs.permissions.remoteInput.unavailable.desktop", "XFCE"},
        {{"", ""}, "prefs.permissions.remoteInput.unavailable", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " " + c.argument);
        PreferencesFixture f(true);
        f.portalBackend = c.backend;
        // Set before the show, so the first page drawn already has it.
        f.desktop.setConsent(platform::RemoteInputConsent::unavailable);
        f.session.show(preferencesTabGeneral, true);
        f.app.v.poll();
        const auto expected = c.argument.empty() ? f.texts(c.key) : f.texts.format(c.key, {c.argument});
        EXPECT_EQ(f.drawn().general.permissions.front().detail, expected);
        // The comparison above would also hold if the text had no place for the argument. This
        // makes sure that the name really appears in it.
        if (!c.argument.empty()) {
            EXPECT_NE(expected.find(c.argument), std::string::npos) << expected;
        }
        EXPECT_FALSE(f.drawn().general.permissions.front().granted);
    }
}

TEST(PreferencesWindowController, WhereTheDesktopOpensNoAccessibilitySettingsTheUserIsToldWhatToSwitchOn) {
    struct Case {
        const char* name;
        bool settingsOpen;
        // The request can start from the button or from the question the switch asks. Both ways
        // have to end in the same alert.
        bool throughTheSwitch;
    };
    const Case cases[] = {
        {"settings opened from the button", true, false},
        {"none known, from the button", false, false},
        {"none known, from the switch's question", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PreferencesFixture f;
        f.access.settingsOpen = c.settingsOpen;
        f.session.show(preferencesTabGeneral, true);
        if (c.throughTheSwitch) {
            f.user({.kind = IntentKind::setRemoteControl, .value = true});
            ASSERT_EQ(f.shell.alerts.size(), 1u);
            // Answers the question with its first button, which sends the request to the desktop.
            f.shell.answer(0);  // Authorize
            f.app.v.poll();
        } else {
            f.user({.kind = IntentKind::requestAccessibility});
        }
        EXPECT_EQ(f.access.requests, 1);
        // Polling goes on even where no settings could be opened, because the user may switch
        // access on by hand.
        EXPECT_TRUE(f.session.controller()->viewModel()->isPolling()) << "the grant is still looked for";
        if (c.settingsOpen) {
            EXPECT_TRUE(f.shell.alerts.empty());
            continue;
        }
        // An answered alert leaves the shell's list, so on the way through the switch this one is
        // the new alert and not the question again.
        ASSERT_EQ(f.shell.alerts.size(), 1u);
        EXPECT_EQ(f.shell.alerts[0].first.title, f.texts("prefs.accessibilitySettings.unavailable.title"));
        EXPECT_EQ(f.shell.alerts[0].first.message,
                  f.texts("prefs.accessibilitySettings.unavailable.message"));
    }
}

TEST(PreferencesWindowController, TheDesktopsLateAnswerToAClosedWindowShowsNothing) {
    PreferencesFixture f;
    f.access.settingsOpen = false;
    // Keeps the desktop's answer back so that the close can come between the request and its
    // answer.
    f.access.deferAnswer = true;
    f.session.show(preferencesTabGeneral, true);
    f.user({.kind = IntentKind::requestAccessibility});
    ASSERT_TRUE(f.access.pending);
    f.close();
    // False is the answer that raises an alert in an open window, so the empty list below is owed
    // to the close.
    f.access.pending(false);
    f.app.v.poll();
    EXPECT_TRUE(f.shell.alerts.empty());
}

TEST(PreferencesWindowController, ClearingAllDataIsConfirmedAndReportedAndResettingIsConfirmed) {
    PreferencesFixture f;
    f.session.show(preferencesTabGeneral, true);
    f.user({.kind = IntentKind::clearData});
    ASSERT_EQ(f.shell.alerts.size(), 1u);
    EXPECT_EQ(f.shell.alerts[0].first.title, f.texts("alert.uninstall.title"));
    EXPECT_TRUE(f.shell.alerts[0].first.destructive);
    // The second button cancels. The time that follows would be enough for a clear started by
    // mistake to report itself.
    f.shell.answer(1);
    f.app.v.advance(1);
    EXPECT_TRUE(f.shell.alerts.empty()) << "cancelled: nothing runs and nothing is reported";

    f.user({.kind = IntentKind::clearData});
    f.shell.answer(0);
    f.app.v.advance(5);
    ASSERT_EQ(f.shell.alerts.size(), 1u);
    // Refers into the alert still on show, so it must not be used after the answer below, which
    // takes that alert off the list.
    const auto& report = f.shell.alerts[0].first.title;
    // Either outcome is accepted, since this test is about the user being told and not about the
    // clear succeeding.
    EXPECT_TRUE(report == f.texts("alert.uninstall.doneTitle") ||
                report == f.texts("alert.uninstall.failedTitle"));
    // The button can be used again once the clear has ended, even while the report is still on
    // show.
    EXPECT_TRUE(f.drawn().general.clearDataEnabled);
    f.shell.answer(0);

    f.user({.kind = IntentKind::resetPairings});
    // Cancelled first and then confirmed, so the count going from 0 to 1 belongs to the
    // confirmation.
    f.shell.answer(1);
    EXPECT_EQ(f.resets, 0);
    f.user({.kind = IntentKind::resetPairings});
    f.shell.answer(0);
    EXPECT_EQ(f.resets, 1);
    EXPECT_EQ(f.pairingWindows, 0) << "the page opens no pairing window";
}

TEST(PreferencesWindowController, TheAboutPageOffersTheWebsiteAndTheSupportMailWithItsDetails) {
    PreferencesFixture f;
    f.session.show(preferencesTabAbout, false);
    // A copy, because the addresses opened further down go through intents that may draw the page
    // anew, while the rows and the draft pointer are still in use.
    const auto about = f.drawn().about;
    const InterfaceTexts texts;
    EXPECT_EQ(about.name, "Orvantis");
    EXPECT_EQ(about.versionLine, texts.format("about.version", {std::string("2.1 (77)")}));
    ASSERT_EQ(about.rows.size(), 3u);
    EXPECT_EQ(about.rows[0].value, "Velmark");
    EXPECT_FALSE(about.rows[0].action) << "the maker is no link";
    ASSERT_TRUE(about.rows[1].action);
    EXPECT_EQ(*about.rows[1].action, fennory::SupportAction::openURL("https://velmark.org/orvanta"));
    ASSERT_TRUE(about.rows[2].action);
    const auto* draft = about.rows[2].action->draft();
    ASSERT_NE(draft, nullptr);
    EXPECT_EQ(draft->recipient, "support@velmark.org");
    EXPECT_EQ(draft->subject, texts.format("appSupport.mail.subject", {std::string("Orvantis")}));
    // The line breaks in the search strings tie each detail to the start of a line, so a match in
    // the middle of another line does not count.
    for (const char* line :
         {"\n---\n", "\nBuild: 77", "\nSystem: Debian GNU/Linux 12 (bookworm)\n", "\nKernel: 6.1.0-13-amd64"})
        EXPECT_NE(draft->body.find(line), std::string::npos) << line;
    EXPECT_EQ(about.contactURL, "https://velmark.org/contact");
    EXPECT_EQ(about.copy.failure.copyDiagnostics, texts("appSupport.failure.copyDiagnostics"));

    // Only what the page offers is handed to the desktop, and the page hears the answer.
    std::vector<bool> answers;
    const auto open = [&](std::string address) {
        // The intent carries its own reply callback. The fixture lets the loop run before
        // returning, so the answer is in the list when open() returns.
        f.user({.kind = IntentKind::openAddress,
                .address = std::move(address),
                .answered = [&answers](bool accepted) { answers.push_back(accepted); }});
    };
    const auto mailto = about.rows[2].action->url().value();
    open(mailto);
    open("https://velmark.org/contact");
    // The last two addresses are not on the page: a local file, and a mail to another recipient.
    // Both are answered with false and never reach openURL, though that would have accepted them.
    open("file:///etc/passwd");
    open("mailto:someone@else.org?body=hello");
    EXPECT_EQ(f.opened, (std::vector<std::string>{mailto, "https://velmark.org/contact"}));
    EXPECT_EQ(answers, (std::vector<bool>{true, true, false, false}));
}

TEST(PreferencesWindowController, SettingsThatAreNoUsableAddressLeaveTheirRowsPlain) {
    PreferencesFixture f;
    // Set before the show, because the window takes its site settings when it is built.
    f.site.website = "";
    // The spaces keep this from being a mail address, so the row has no action but still shows the
    // text.
    f.site.supportEmail = "support at velmark.org";
    f.site.version = "";
    f.site.build = "";
    f.session.show(preferencesTabAbout, false);
    const auto& about = f.drawn().about;
    ASSERT_EQ(about.rows.size(), 3u);
    EXPECT_FALSE(about.rows[1].action);
    EXPECT_FALSE(about.rows[2].action);
    EXPECT_EQ(about.rows[2].value, "support at velmark.org") << "shown as it is";
    const InterfaceTexts texts;
    // With version and build both empty, the line uses the text for an unknown version in place of
    // the number.
    EXPECT_EQ(about.versionLine, texts.format("about.version", {texts("appSupport.unknownVersion")}));
}

}  // namespace
