// The TV-remote page's rules on virtual time, against the real remote service driving a scripted
// host: the status line per state, the pairing panel's countdown and early end, which phones
// count as connected, the removals and the two settings the page writes.
#include <gtest/gtest.h>

#include "Orvantis/App/AppControllerFixture.hpp"
#include "Orvantis/AppleTV/AppleTVRemoteService.hpp"
#include "Orvantis/AppleTV/ScriptedRemoteService.hpp"
#include "Orvantis/Core/ConfigurationManager.hpp"
#include "Orvantis/Fakes/RecordingShell.hpp"
#include "Orvantis/UI/AppleTVRemoteSettingsModel.hpp"
#include "Orvantis/UI/PreferencesWindowController.hpp"
#include "Orvantis/UI/StatusBarController.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Simulated/SimulatedLoginItemService.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/VirtualLoop.hpp"

namespace {

using orvanta::AppleTVRemoteSettingsModel;
using orvanta::AppleTVRemoteStatus;
using orvanta::AppleTVStatusAction;
using orvanta::AppleTVStatusMark;
using orvanta::AppleTVStatusTone;
using tarnwick::AppleTVRemoteEvent;

// Puts a settings model on top of the scripted service, the configuration and the virtual clock it
// inherits. Those inherited members are built first, so the initialiser of `model` may use them;
// `changes` stands before `model` because the callback that make() installs increments it.
struct RemotePageModelFixture : ::fakes::ScriptedRemoteService {
    int changes = 0;
    std::unique_ptr<AppleTVRemoteSettingsModel> model = make("en_US");

    // Also used to build further models with another system locale; each of them reports into the
    // same `changes` counter and belongs to the caller.
    std::unique_ptr<AppleTVRemoteSettingsModel> make(std::string locale) {
        auto made = std::make_unique<AppleTVRemoteSettingsModel>(
            AppleTVRemoteSettingsModel::Collaborators{.clock = v.clock,
                                                      .service = service,
                                                      .configuration = configuration.get(),
                                                      .texts = orvanta::InterfaceTexts(),
                                                      .systemLocale = std::move(locale)});
        // Installed after construction, so anything the constructor might report is not counted.
        made->onChange = [this] { ++changes; };
        return made;
    }
    // The model goes first because it refers to the service and the configuration. The service is
    // then stopped and its queued work drained while the inherited loop and hosts still exist.
    ~RemotePageModelFixture() {
        model.reset();
        service.stop();
        settle();
    }
    void settle() {
        // One poll is not enough, since work that runs in it may queue more for the next. Virtual
        // time is moved separately, with advance().
        for (int i = 0; i < 30; ++i) v.poll();
    }
    ::fakes::ScriptedRemoteHost& host() { return *hosts.back(); }
    // Brings the service to ready: the first settle() lets the start create a host, which must
    // exist because host() takes the last entry of `hosts`, and the second delivers the host's
    // Ready event. A failed ASSERT_EQ leaves only this function, so the calling test records the
    // failure but goes on.
    void startReady() {
        service.start();
        settle();
        host().emit(AppleTVRemoteEvent::Ready{});
        settle();
        ASSERT_EQ(service.status.get(), AppleTVRemoteStatus::ready);
    }
    // Returned by value: a page kept by a test is a snapshot and does not follow later changes.
    orvanta::PreferencesAppleTVPage page() const { return model->page(); }
};

// The status is set directly on the service with no host started, so the table checks only how the
// model translates each status into text, tone, mark and button.
TEST(AppleTVRemoteSettingsModel, EachStatusHasItsToneMarkAndAction) {
    RemotePageModelFixture f;
    orvanta::InterfaceTexts texts;
    struct Case {
        AppleTVRemoteStatus status;
        AppleTVStatusTone tone;
        AppleTVStatusMark mark;
        AppleTVStatusAction action;
        // Text key of the button's title; empty where the status offers no button.
        const char* actionKey;
    };
    using S = AppleTVRemoteStatus;
    for (const auto& c : {
             Case{S::disabled, AppleTVStatusTone::secondary, AppleTVStatusMark::paused,
                  AppleTVStatusAction::none, ""},
             Case{S::starting, AppleTVStatusTone::secondary, AppleTVStatusMark::spinner,
                  AppleTVStatusAction::none, ""},
             Case{S::ready, AppleTVStatusTone::secondary, AppleTVStatusMark::listening,
                  AppleTVStatusAction::none, ""},
             Case{S::connected, AppleTVStatusTone::good, AppleTVStatusMark::connected,
                  AppleTVStatusAction::none, ""},
             Case{S::remoteDisabled, AppleTVStatusTone::warning, AppleTVStatusMark::attention,
                  AppleTVStatusAction::openGeneral, "appletv.openGeneral"},
             Case{S::permission, AppleTVStatusTone::warning, AppleTVStatusMark::attention,
                  AppleTVStatusAction::openPermissionSettings, "permissions.openSettings"},
             Case{S::sleeping, AppleTVStatusTone::warning, AppleTVStatusMark::attention,
                  AppleTVStatusAction::none, ""},
             Case{S::network, AppleTVStatusTone::warning, AppleTVStatusMark::attention,
                  AppleTVStatusAction::none, ""},
             Case{S::failed, AppleTVStatusTone::warning, AppleTVStatusMark::attention,
                  AppleTVStatusAction::retry, "appletv.retry"},
         }) {
        f.service.status.set(c.status);
        const auto page = f.page();
        const auto name = std::string(orvanta::rawValue(c.status));
        EXPECT_EQ(page.statusText, texts(orvanta::localizedStatusKey(c.status))) << name;
        // If the lookup merely handed back the key, the comparison above could still hold; this
        // one fails then.
        EXPECT_NE(page.statusText, orvanta::localizedStatusKey(c.status))
            << name << ": every status has a text";
        EXPECT_EQ(page.tone, c.tone) << name;
        EXPECT_EQ(page.mark, c.mark) << name;
        EXPECT_EQ(page.action, c.action) << name;
        // Tests the first character of the key: "appletv.retry" is looked up, while "" starts with
        // the terminating zero and expects an empty title.
        EXPECT_EQ(page.actionTitle, *c.actionKey ? texts(c.actionKey) : "") << name;
        // Pairing can begin only while the host listens or serves a phone.
        EXPECT_EQ(page.pairEnabled, c.status == S::ready || c.status == S::connected) << name;
    }
}

// Follows one window of 119.4 s through the countdown. Remaining seconds are rounded up and held
// at zero: 119.4 shows 120, 118.4 shows 119, 0.4 shows 1, and both -0.6 and -5.6 show 0.
TEST(AppleTVRemoteSettingsModel, ThePanelCountsDownFromTheWindowsExpiryAndEndsWithIt) {
    RemotePageModelFixture f;
    f.startReady();
    const double now = f.v.clock.wallTime();
    // A window already open for a while: the panel starts at what remains.
    f.host().window.expiresAt = now + 119.4;
    // The expiry has to be in place before this call, which makes the scripted host open its
    // window and report it back through the service.
    f.model->beginPairing();
    f.settle();
    auto panel = f.page().pairing;
    // ASSERT rather than EXPECT, because the lines below dereference the panel.
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->pin, "4821");
    EXPECT_EQ(panel->spokenPin, "4 8 2 1");
    EXPECT_EQ(panel->secondsLeft, 120);
    EXPECT_NE(panel->instructions.find("Study Mac"), std::string::npos);
    EXPECT_NE(panel->countdown.find("120"), std::string::npos);
    EXPECT_FALSE(f.page().pairEnabled) << "no second pairing while one is open";

    // Once a second the page is told to look again.
    const int before = f.changes;
    f.v.advance(1.0);
    EXPECT_EQ(f.changes, before + 1);
    EXPECT_EQ(f.page().pairing->secondsLeft, 119);
    f.v.advance(118.0);
    EXPECT_EQ(f.page().pairing->secondsLeft, 1) << "0.4 s left shows as one";
    // 120 s have now passed in all, 0.6 s more than the window had. The panel stays, showing 0,
    // because reaching the expiry does not remove it; only the host's event below does.
    f.v.advance(1.0);
    EXPECT_EQ(f.page().pairing->secondsLeft, 0);
    f.v.advance(5.0);
    EXPECT_EQ(f.page().pairing->secondsLeft, 0) << "never below zero";

    // The host closes the window: the panel goes and the ticks stop.
    f.host().emit(AppleTVRemoteEvent::Pairing{std::nullopt});
    f.settle();
    EXPECT_FALSE(f.page().pairing);
    // Closing may itself notify, so the count is taken once that has settled; three silent seconds
    // then show that no timer is left running.
    const int after = f.changes;
    f.v.advance(3.0);
    EXPECT_EQ(f.changes, after);
}

TEST(AppleTVRemoteSettingsModel, TheCancelEndsThePairingAtTheHost) {
    RemotePageModelFixture f;
    f.startReady();
    f.model->beginPairing();
    f.settle();
    ASSERT_TRUE(f.page().pairing);
    f.model->cancelPairing();
    f.settle();
    EXPECT_FALSE(f.page().pairing);
    // The scripted host logs its calls as text. With "close" as the last entry, the cancel is
    // known to have reached the host and not just to have hidden the panel.
    EXPECT_EQ(f.host().calls.back(), "close");
    // The host still listens after a cancel, so a new pairing can begin at once.
    EXPECT_TRUE(f.page().pairEnabled);
}

// Sets the devices and sessions directly on the service, then checks how the model joins them: a
// device is connected if some session carries exactly its identifier.
TEST(AppleTVRemoteSettingsModel, APhoneIsConnectedOnceWhateverItsSessionsAndOnlyByItsExactIdentity) {
    RemotePageModelFixture f;
    f.startReady();
    f.service.devices.set({{"phone-1", "Kitchen", {}}, {"phone-2", "Desk", {}}});
    const auto session = [](std::string controller) {
        return tarnwick::RemoteSession{base::Uuid::random(), std::move(controller), "x"};
    };
    std::map<base::Uuid, tarnwick::RemoteSession> sessions;
    // The map is keyed by the random session id, so both sessions of phone-1 are kept and must
    // still give a single connected row. "PHONE-2" differs from "phone-2" only in case, which is
    // enough to leave the second phone unconnected.
    for (auto value : {session("phone-1"), session("phone-1"), session("PHONE-2")})
        sessions[value.id] = value;
    f.service.sessions.set(sessions);
    const auto page = f.page();
    ASSERT_EQ(page.devices.size(), 2u);
    EXPECT_EQ(page.devices[0].name, "Kitchen");
    EXPECT_TRUE(page.devices[0].connected);
    EXPECT_FALSE(page.devices[1].connected);
    EXPECT_EQ(page.devices[1].removeAccessibleName, "Remove Desk");
    // Counts the paired devices, not the sessions: two, although three sessions are open.
    EXPECT_EQ(page.deviceCount, "2");
}

// All the models here get the same interface texts and read the same three devices, so a
// difference in the digits can come only from the system locale.
TEST(AppleTVRemoteSettingsModel, ThePhoneCountUsesTheSystemsDigitsNotTheInterfaceLanguages) {
    RemotePageModelFixture f;
    f.service.devices.set({{"a", "A", {}}, {"b", "B", {}}, {"c", "C", {}}});
    // U+0663 is the Arabic-Indic digit three.
    EXPECT_EQ(f.make("ar_EG")->page().deviceCount, "\u0663");
    EXPECT_EQ(f.make("en_US")->page().deviceCount, "3");
    // An empty locale must still yield a readable number, here with Western digits.
    EXPECT_EQ(f.make("")->page().deviceCount, "3");
}

// A removal takes two steps: requestRemoval() marks a phone as pending and tells whether it was
// accepted, and confirmRemoval() sends the revocation to the host.
TEST(AppleTVRemoteSettingsModel, ARemovalWaitsForConfirmationAndIsRefusedWhileBusy) {
    RemotePageModelFixture f;
    f.startReady();
    f.service.devices.set({{"phone-1", "Kitchen", {}}});

    // Cancelled: nothing reaches the host and the pending phone is forgotten.
    ASSERT_TRUE(f.model->requestRemoval("phone-1"));
    f.model->cancelRemoval();
    // With nothing pending any more, a late confirmation must not revoke the phone.
    f.model->confirmRemoval();
    f.settle();
    // Counts matching entries instead of looking at the last one, so other calls the host receives
    // do not disturb the check.
    EXPECT_EQ(std::count(f.host().calls.begin(), f.host().calls.end(), "revoke(phone-1)"), 0);

    // An identifier that is not in the device list is refused at the request, so there is nothing
    // to confirm.
    EXPECT_FALSE(f.model->requestRemoval("no-such-phone"));
    ASSERT_TRUE(f.model->requestRemoval("phone-1"));
    f.model->confirmRemoval();
    f.settle();
    EXPECT_EQ(std::count(f.host().calls.begin(), f.host().calls.end(), "revoke(phone-1)"), 1);
    // The pending state has to clear once the host is done, or the page would keep showing a
    // removal in progress.
    EXPECT_FALSE(f.model->removing());

    // Both the buttons and requestRemoval() itself look at the busy flag, so a request that
    // arrives in spite of a disabled button is refused too.
    f.service.busy.set(true);
    EXPECT_FALSE(f.page().removeEnabled);
    EXPECT_FALSE(f.page().pairEnabled);
    EXPECT_FALSE(f.model->requestRemoval("phone-1"));
    f.service.busy.set(false);
}

// Changes travel one way: the model writes the configuration, the service follows it, and the page
// shows the result. The test speaks only to the model and checks the other places.
TEST(AppleTVRemoteSettingsModel, TheSettingsGoIntoTheConfigurationAndTheServiceFollows) {
    RemotePageModelFixture f;
    f.startReady();
    f.model->setMode(tarnwick::RemoteTrackpadMode::direction);
    f.settle();
    EXPECT_EQ(f.configuration->configuration.get().appleTVRemote.mode,
              tarnwick::RemoteTrackpadMode::direction);
    EXPECT_EQ(f.page().mode, tarnwick::RemoteTrackpadMode::direction);
    // The help text has to change with the mode, not only the selected value.
    EXPECT_EQ(f.page().modeHelp, orvanta::InterfaceTexts()("appletv.direction.help"));
    f.model->setEnabled(false);
    f.settle();
    EXPECT_FALSE(f.configuration->configuration.get().appleTVRemote.enabled);
    EXPECT_FALSE(f.page().enabled);
    // Nobody here tells the service to stop; it arrives at disabled by following the
    // configuration.
    EXPECT_EQ(f.page().status, AppleTVRemoteStatus::disabled);
    // Stored in the file, not only in memory.
    orvanta::ConfigurationManager::Options options;
    options.applicationSupport = f.paths.applicationSupport;
    options.bundleIdentifier = "org.velmark.Orvanta";
    // This second manager shares the support directory with the first but none of its memory, so
    // the values it reports come from the file.
    orvanta::ConfigurationManager reread(f.loginItems, options);
    EXPECT_FALSE(reread.configuration.get().appleTVRemote.enabled);
    EXPECT_EQ(reread.configuration.get().appleTVRemote.mode, tarnwick::RemoteTrackpadMode::direction);
}

TEST(AppleTVRemoteSettingsModel, RetryDropsTheStaleErrorBeforeTheHostRestarts) {
    RemotePageModelFixture f;
    f.startReady();
    // The failure is staged by hand on the service; the host itself is still the one that became
    // ready.
    f.service.status.set(AppleTVRemoteStatus::failed);
    f.service.errorMessage.set("old trouble");
    const auto hostsBefore = f.hosts.size();
    f.model->retry();
    // Checked before settle() on purpose: the message must vanish inside retry() and not linger
    // until the new host has come up.
    EXPECT_FALSE(f.page().errorMessage);
    f.settle();
    EXPECT_GT(f.hosts.size(), hostsBefore) << "a new host started";
    // The new host has not sent Ready, so the service waits in starting instead of returning to
    // failed.
    EXPECT_EQ(f.service.status.get(), AppleTVRemoteStatus::starting);
}

TEST(AppleTVRemoteSettingsModel, TheGuideIsFilledOnlyWhileOpen) {
    RemotePageModelFixture f;
    EXPECT_FALSE(f.page().guide);
    f.model->setGuideExpanded(true);
    const auto guide = f.page().guide;
    ASSERT_TRUE(guide);
    // An ASSERT, since the lines below index up to the third pair.
    ASSERT_EQ(guide->pairs.size(), 3u);
    EXPECT_FALSE(guide->pairs[0].first.detail) << "back and select have no note";
    EXPECT_FALSE(guide->pairs[0].second.detail);
    // The second and third pairs carry a note on both sides, unlike the first.
    for (std::size_t index = 1; index < 3; ++index) {
        EXPECT_TRUE(guide->pairs[index].first.detail);
        EXPECT_TRUE(guide->pairs[index].second.detail);
    }
    ASSERT_EQ(guide->gestures.size(), 3u);
    // The first gesture names its action with the same words as the guide's media entry, so the
    // two cannot drift apart.
    EXPECT_EQ(guide->gestures[0].action, guide->media.title);
}

// The window around the page: the page's model lives while its tab shows, leaving the tab or
// closing the window ends a pairing, and the confirmations guard the removals.
struct RemoteTabFixture : RemotePageModelFixture {
    ::fakes::RecordingShell shell;
    // Opens directly on the TV-remote tab, so the window creates a page model of its own, separate
    // from the inherited `model`. Declared after `shell`, which it refers to, and therefore
    // destroyed before it; both are gone before the base destructor stops the service.
    std::unique_ptr<orvanta::PreferencesWindowController> window = [this] {
        auto made = std::make_unique<orvanta::PreferencesWindowController>(
            orvanta::preferencesTabAppleTV, orvanta::PreferencesWindowCollaborators{
                                                .clock = v.clock,
                                                .shell = shell,
                                                .services = {.configuration = configuration.get()},
                                                .appleTV = &service,
                                                .cancelAppleTVPairing = [this] { service.cancelPairing(); }});
        made->showWindow();
        return made;
    }();
    // Sends an intent as the native window would and settles, so that drawn() afterwards shows its
    // effect.
    void user(orvanta::PreferencesIntent intent) {
        window->handle(intent);
        settle();
    }
    // The last snapshot handed to the shell. Call it again after each intent: an older reference
    // shows an earlier drawing and may dangle once another one is recorded.
    const orvanta::PreferencesWindowSnapshot& drawn() const { return shell.preferencesWindow.back(); }
};

using RemoteIntentKind = orvanta::PreferencesIntent::Kind;

TEST(AppleTVRemoteTab, LeavingTheTabOrClosingTheWindowEndsThePairingItShows) {
    for (const bool closing : {false, true}) {
        // A new fixture for each way out, so the second run cannot pass on the "close" logged by
        // the first.
        RemoteTabFixture f;
        f.startReady();
        f.user({.kind = RemoteIntentKind::appleTVPair});
        ASSERT_TRUE(f.drawn().appleTV && f.drawn().appleTV->pairing) << closing;
        if (closing) {
            f.user({.kind = RemoteIntentKind::closed});
        } else {
            f.user({.kind = RemoteIntentKind::selectTab, .tab = orvanta::preferencesTabGeneral});
            EXPECT_FALSE(f.drawn().appleTV) << "the page's state goes with it";
            EXPECT_EQ(f.window->appleTVModel(), nullptr);
        }
        // Looks at the service and not the drawing, as a page that is gone could no longer show a
        // pairing that was left running.
        EXPECT_FALSE(f.service.pairing.get()) << closing;
        // Without this call the host would go on accepting a phone although its PIN is no longer
        // on screen.
        EXPECT_EQ(f.host().calls.back(), "close") << closing;
    }
}

TEST(AppleTVRemoteTab, TheStatusButtonLeadsToTheGeneralTabWhenRemoteControlIsOff) {
    RemoteTabFixture f;
    f.startReady();
    auto value = f.configuration->configuration.get();
    value.remoteControlEnabled = false;
    f.configuration->configuration.set(value);
    // The service is told about the switch separately. It ends in the status whose button opens
    // the General tab, as the next ASSERT confirms.
    f.service.reconcile(false);
    f.settle();
    ASSERT_EQ(f.drawn().appleTV->action, AppleTVStatusAction::openGeneral);
    // The intent does not say which action is meant; the window takes it from the page's present
    // status.
    f.user({.kind = RemoteIntentKind::appleTVStatusAction});
    EXPECT_EQ(f.window->currentTab(), orvanta::preferencesTabGeneral);
    EXPECT_EQ(f.drawn().tab, orvanta::preferencesTabGeneral);
}

// On this path the shell's alert is the confirmation: the intent raises it, and only its answer
// decides whether the host is called.
TEST(AppleTVRemoteTab, RemovalsAreConfirmedFirst) {
    RemoteTabFixture f;
    f.startReady();
    f.service.devices.set({{"phone-1", "Kitchen", {}}});
    f.settle();
    f.user({.kind = RemoteIntentKind::appleTVRemove, .item = "phone-1"});
    ASSERT_EQ(f.shell.alerts.size(), 1u);
    EXPECT_TRUE(f.shell.alerts[0].first.destructive);
    // Answer 1 is the cancelling button and answer 0 the confirming one.
    f.shell.answer(1);
    f.settle();
    EXPECT_EQ(std::count(f.host().calls.begin(), f.host().calls.end(), "revoke(phone-1)"), 0);
    f.user({.kind = RemoteIntentKind::appleTVRemove, .item = "phone-1"});
    f.shell.answer(0);
    f.settle();
    EXPECT_EQ(std::count(f.host().calls.begin(), f.host().calls.end(), "revoke(phone-1)"), 1);

    f.user({.kind = RemoteIntentKind::appleTVClear});
    // One alert again although two were raised before: an answered alert leaves the shell's list.
    ASSERT_EQ(f.shell.alerts.size(), 1u);
    f.shell.answer(0);
    f.settle();
    // Passes if revokeAll is the last call or was made exactly once, so a call that follows it
    // does no harm.
    EXPECT_EQ(f.host().calls.back() == "revokeAll" ||
                  std::count(f.host().calls.begin(), f.host().calls.end(), std::string("revokeAll")) == 1,
              true);
}

// The status menu's TV-remote rows read the service, not the stored settings.
TEST(AppleTVRemoteMenuRows, TheRowsFollowTheServiceAndPairStartsAPairingOnTheTab) {
    RemotePageModelFixture f;
    // Supplies only the hub that the menu requires. The loop and the TV service come from `f`, and
    // so does the configuration checked at the end.
    apptest::AppControllerFixture app;
    auto& hub = app.launch();
    ::fakes::RecordingShell shell;
    std::vector<int> opened;
    // Declared after the shell and `opened`, which it refers to, so it is destroyed before them.
    orvanta::StatusBarController menu(
        {.loop = f.v.loop,
         .app = hub,
         .shell = shell,
         .appleTV = &f.service,
         .openPreferences = [&](int tab, bool, bool) { opened.push_back(tab); }});
    // Searches the latest drawn menu one level down and returns a copy. If the action is missing
    // it records a failure and returns a default row, so the test continues instead of crashing.
    const auto row = [&](orvanta::StatusMenuAction action) {
        for (const auto& top : shell.statusMenus.back().rows)
            for (const auto& child : top.children)
                if (child.action == action) return child;
        ADD_FAILURE() << "no row";
        return orvanta::StatusMenuRow{};
    };
    // Finds the TV-remote submenu by its shape, the first one with exactly five children, and
    // takes the title of the second child. If a row is added there, or another submenu with five
    // rows comes before it, this helper has to change too.
    const auto statusRow = [&] {
        for (const auto& top : shell.statusMenus.back().rows)
            if (top.kind == orvanta::StatusMenuRow::Kind::submenu && top.children.size() == 5)
                return top.children[1].title;
        return std::string();
    };
    orvanta::InterfaceTexts texts;
    f.settle();
    EXPECT_EQ(statusRow(), texts("appletv.status.disabled"));
    // The service has not been started yet, so there is no host that could pair.
    EXPECT_FALSE(row(orvanta::StatusMenuAction::pairAppleTV).enabled);

    f.startReady();
    f.settle();
    EXPECT_EQ(statusRow(), texts("appletv.status.ready"));
    EXPECT_EQ(row(orvanta::StatusMenuAction::toggleAppleTV).check, orvanta::StatusMenuCheck::on);
    ASSERT_TRUE(row(orvanta::StatusMenuAction::pairAppleTV).enabled);

    menu.perform(orvanta::StatusMenuAction::pairAppleTV);
    f.settle();
    // Compares the whole list, so a second opening or another tab would fail as well.
    EXPECT_EQ(opened, std::vector<int>{orvanta::preferencesTabAppleTV});
    ASSERT_TRUE(f.service.pairing.get()) << "the pairing began";
    EXPECT_FALSE(row(orvanta::StatusMenuAction::pairAppleTV).enabled) << "one pairing at a time";

    // Switching off from the menu goes through the settings; the service follows.
    menu.perform(orvanta::StatusMenuAction::toggleAppleTV);
    f.settle();
    // The toggle has to arrive in the stored setting; changing the service alone would leave the
    // two in disagreement.
    EXPECT_FALSE(f.configuration->configuration.get().appleTVRemote.enabled);
    EXPECT_EQ(row(orvanta::StatusMenuAction::toggleAppleTV).check, orvanta::StatusMenuCheck::off);
    EXPECT_EQ(statusRow(), texts("appletv.status.disabled"));
}

}  // namespace
