/*
 * Takes the application delegate from the admission of the process through launch, windows and
 * updates to quitting, with a recording shell in place of the user interface. The fixture builds
 * on the controller fixture and lends the delegate its loop, defaults and controller, so one clock
 * moves everything. A launch consists of the will-finish call, the did-finish call and a turn of
 * the loop; tests that look between these steps make them one by one. Alerts stay open until a
 * test answers them with the number of the chosen button, and what follows an answer is checked
 * afterwards. The counters for migrations and controllers show how far a launch got.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "Orvantis/App/AppControllerFixture.hpp"
#include "Orvantis/App/AppDelegate.hpp"
#include "Orvantis/Fakes/RecordingShell.hpp"

namespace apptest {
namespace {

using ::fakes::RecordingShell;

// Unavailable unless a test says otherwise. An attempt to start is counted even when it is
// refused, and the feed is kept as a function, so a test can ask for the address at any later
// time.
class FakeUpdater final : public platform::SoftwareUpdater {
public:
    bool startUpdater(std::function<std::string()> feed) override {
        ++starts;
        feedURL = std::move(feed);
        return available;
    }
    void checkForUpdates() override { ++checks; }

    bool available = false;
    int starts = 0;
    int checks = 0;
    std::function<std::string()> feedURL;
};

// Records what the delegate serves; a test plays the bus by calling `activated`.
class FakeInstanceActivation final : public platform::InstanceActivation {
public:
    bool serve(boost::asio::any_io_executor executor, std::function<void()> handler) override {
        ++serves;
        // The parameter has the same name as the member and hides it, so the member needs "this".
        this->executor = std::move(executor);
        activated = std::move(handler);
        return true;
    }
    bool activateRunningCopy() override { return false; }

    int serves = 0;
    boost::asio::any_io_executor executor;
    std::function<void()> activated;
};

// The delegate is declared last and so is destroyed first, while the shell, updater, defaults and
// other things it was given still exist. The lock file's path is built from the controller
// fixture, which therefore has to stay above it.
struct DelegateFixture {
    AppControllerFixture app;
    RecordingShell shell;
    FakeUpdater updater;
    std::vector<OrvantaRunningInstance> otherInstances;
    std::filesystem::path lockFile = app.factory.folder.path() / "Orvanta" / "org.velmark.Orvanta.lock";
    OrvantaInstanceCoordinator::EnvironmentMap environment;
    std::vector<std::string> arguments{"Orvanta"};
    std::vector<std::expected<void, StorageMigrationError>> migrationResults;
    int migrations = 0;
    int controllersMade = 0;
    platform::UserLocale locale;
    FakeInstanceActivation activation;
    std::unique_ptr<AppDelegate> delegate;

    // Environment, arguments and locale are handed over here, so a test sets them before calling
    // make() or launch(). The scripted instances and migration results are read by functions when
    // the delegate asks for them.
    AppDelegate& make() {
        delegate = std::make_unique<AppDelegate>(AppDelegate::Collaborators{
            .loop = app.v.loop,
            .shell = shell,
            .makeInstanceCoordinator =
                [this] {
                    return std::make_unique<OrvantaInstanceCoordinator>(
                        "org.velmark.Orvanta", environment, lockFile,
                        [this](const std::string&) { return otherInstances; }, 4242);
                },
            .environment = environment,
            .arguments = arguments,
            .runStorageMigration = [this]() -> std::expected<void, StorageMigrationError> {
                // The index is the number of earlier runs. Scripted results are used in turn and a
                // run beyond the list succeeds: with two failures, runs 0 and 1 fail and run 2
                // works.
                const auto index = static_cast<std::size_t>(migrations++);
                return index < migrationResults.size() ? migrationResults[index]
                                                       : std::expected<void, StorageMigrationError>{};
            },
            .defaults = app.factory.defaults,
            .makeAppController =
                [this] {
                    ++controllersMade;
                    // Gives the fixture's single controller away, which leaves app.controller
                    // null. From then on a test reaches it through the delegate, and a second
                    // request would get nothing.
                    return std::move(app.controller);
                },
            .updater = updater,
            .locale = locale,
            .instanceActivation = &activation,
        });
        return *delegate;
    }

    AppDelegate& launch() {
        auto& made = make();
        made.applicationWillFinishLaunching();
        made.applicationDidFinishLaunching();
        app.v.poll();
        return made;
    }
};

TEST(AppDelegate, APrimaryLaunchStartsEveryServiceOnceAndShowsPreferencesThenTheUpdater) {
    DelegateFixture f;
    auto& delegate = f.launch();
    // The launch is reported a second time on purpose; the counts of one below show that nothing
    // is set up twice.
    delegate.applicationDidFinishLaunching();

    EXPECT_EQ(delegate.instanceAdmission(), OrvantaInstanceAdmission::primary);
    EXPECT_TRUE(delegate.servicesInitialized());
    EXPECT_EQ(f.controllersMade, 1);
    EXPECT_EQ(f.migrations, 1);
    EXPECT_EQ(f.shell.statusMenuIntents.size(), 1u);
    EXPECT_EQ(f.app.factory.defaults->object("NSQuitAlwaysKeepsWindows"), base::Json(false));

    // Stops 0.01 seconds short of the delay, then goes 0.01 past it. The later step adds the
    // difference between the two delays and so ends 0.01 past the updater's.
    f.app.v.advance(AppDelegate::preferencesDelay - 0.01);
    EXPECT_EQ(f.shell.preferencesWindowShows.size(), 0u);
    f.app.v.advance(0.02);
    EXPECT_EQ(f.shell.preferencesWindowShows.size(), 1u);
    EXPECT_EQ(f.updater.starts, 0);
    f.app.v.advance(AppDelegate::updaterDelay - AppDelegate::preferencesDelay);
    EXPECT_EQ(f.updater.starts, 1);
}

TEST(AppDelegate, ALoginLaunchOpensNoPreferencesButStillPreparesTheUpdater) {
    DelegateFixture f;
    // Added before launch(), as the arguments are handed over when the delegate is made. Ten
    // seconds then pass both delays, so the missing window is not just late.
    f.arguments.push_back(std::string(AppDelegate::loginItemArgument));
    auto& delegate = f.launch();
    f.app.v.advance(10);

    EXPECT_TRUE(delegate.wasLaunchedAsLoginItem());
    EXPECT_EQ(f.shell.preferencesWindowShows.size(), 0u);
    EXPECT_EQ(f.updater.starts, 1);
}

TEST(AppDelegate, ADuplicateEndsOnTheNextTurnWithoutAnyService) {
    DelegateFixture f;
    f.otherInstances.push_back(OrvantaRunningInstance{77, [] { return false; }, nullptr});
    auto& delegate = f.make();
    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();
    // Quitting is asked for in a later turn of the loop and not from within the launch call, so
    // nothing is recorded until the poll. The exit code is 0: a second copy is no error.
    EXPECT_TRUE(f.shell.quits.empty());
    f.app.v.poll();

    EXPECT_EQ(delegate.instanceAdmission(), OrvantaInstanceAdmission::duplicateProcess);
    EXPECT_THAT(f.shell.quits, ::testing::ElementsAre(0));
    EXPECT_EQ(f.controllersMade, 0);
    EXPECT_EQ(f.migrations, 0);
}

TEST(AppDelegate, SettingsThatCouldNotBeReadAreReportedOnceWithWhereTheyAre) {
    DelegateFixture f;
    f.app.factory.defaults->injectUnreadable(f.app.factory.defaults->domain());
    auto& delegate = f.launch();

    // Unreadable settings do not stop the launch. The user is told once, with the name of the
    // settings concerned, and closing the alert leaves the application running.
    EXPECT_TRUE(delegate.servicesInitialized());
    ASSERT_EQ(f.shell.alerts.size(), 1u);
    EXPECT_EQ(f.shell.alerts[0].first.title, "Some settings could not be read");
    EXPECT_THAT(f.shell.alerts[0].first.message, ::testing::HasSubstr("org.velmark.Orvanta"));
    EXPECT_THAT(f.shell.alerts[0].first.message, ::testing::HasSubstr("pairing is reset"));
    f.shell.answer(0);
    EXPECT_TRUE(f.shell.quits.empty());
}

TEST(AppDelegate, AnUnusableLockFileIsExplainedBeforeTheProcessEnds) {
    DelegateFixture f;
    // A plain file where the lock's folder belongs.
    std::filesystem::create_directories(f.lockFile.parent_path().parent_path());
    // Puts a file at the path that should be a folder, so the lock file cannot be created inside
    // it whatever rights the test runs with.
    std::ofstream(f.lockFile.parent_path()) << "x";
    f.launch();

    ASSERT_EQ(f.shell.alerts.size(), 1u);
    EXPECT_THAT(f.shell.alerts[0].first.message, ::testing::HasSubstr("lock file"));
    // The process must not end while the explanation is on screen; the answer is what ends it,
    // with an exit code of its own in place of the duplicate's 0.
    EXPECT_TRUE(f.shell.quits.empty());
    f.shell.answer(0);
    EXPECT_THAT(f.shell.quits, ::testing::ElementsAre(AppDelegate::lockUnavailableExitCode));
    EXPECT_EQ(f.controllersMade, 0);
}

TEST(AppDelegate, ATestHostStartsNothing) {
    DelegateFixture f;
    // Has to be set before the launch, since it decides the admission. The process is admitted,
    // but without migration, services or status menu.
    f.environment["XCTestBundlePath"] = "/tmp/tests";
    auto& delegate = f.launch();

    EXPECT_EQ(delegate.instanceAdmission(), OrvantaInstanceAdmission::testOverride);
    EXPECT_FALSE(delegate.servicesInitialized());
    EXPECT_EQ(f.migrations, 0);
    EXPECT_TRUE(f.shell.statusMenus.empty());
}

TEST(AppDelegate, AFailingMigrationIsRetriedUntilItWorksOrTheUserQuits) {
    const StorageMigrationError failure{"NSCocoaErrorDomain", 513};
    {
        DelegateFixture f;
        // The launch makes the first run, which fails. The first answer makes the second, which
        // fails too, and the second answer makes the third, beyond the script, which succeeds:
        // three runs in all.
        f.migrationResults = {std::unexpected(failure), std::unexpected(failure)};
        auto& delegate = f.launch();
        f.shell.answer(0);
        EXPECT_FALSE(delegate.servicesInitialized());
        f.shell.answer(0);
        EXPECT_EQ(f.migrations, 3);
        EXPECT_TRUE(delegate.servicesInitialized());
        EXPECT_TRUE(f.shell.quits.empty());
    }
    {
        DelegateFixture f;
        f.migrationResults = {std::unexpected(failure)};
        auto& delegate = f.launch();
        // The other button gives up: the application quits with code 0 and no controller is made,
        // so no service touches storage that was not migrated.
        f.shell.answer(1);
        EXPECT_FALSE(delegate.servicesInitialized());
        EXPECT_EQ(f.controllersMade, 0);
        EXPECT_THAT(f.shell.quits, ::testing::ElementsAre(0));
    }
}

TEST(AppDelegate, QuitWaitsOnceForKeepAwakeThenTearsDownAndReleasesTheLock) {
    DelegateFixture f;
    auto& delegate = f.launch();
    auto gate = std::make_shared<base::OneShotSignal>();
    // Holds keep-awake's shutdown open until the gate is finished, which keeps the delegate in its
    // waiting state for the checks that follow.
    f.app.factory.keepAwake->shutdownGate = gate;
    f.app.calls.clear();

    EXPECT_EQ(delegate.applicationShouldTerminate(), AppDelegate::TerminateReply::terminateLater);
    // A second request while the first is waiting must join it. The log shows one keep-awake
    // shutdown, and there is no quit yet.
    delegate.terminate();
    f.app.v.poll();
    EXPECT_TRUE(f.shell.quits.empty());
    EXPECT_EQ(std::count(f.app.calls.begin(), f.app.calls.end(), "keepAwake.shutdown"), 1);

    gate->finish();
    f.app.v.poll();
    EXPECT_THAT(f.shell.quits, ::testing::ElementsAre(0));
    EXPECT_EQ(std::count(f.app.calls.begin(), f.app.calls.end(), "keepAwake.stop"), 1);
    // The lock is free again for the next launch.
    OrvantaInstanceCoordinator next("org.velmark.Orvanta", {}, f.lockFile, nullptr, 4343);
    EXPECT_EQ(next.admit(), OrvantaInstanceAdmission::primary);
}

TEST(AppDelegate, ReopenShowsPreferencesOnlyWithoutAVisibleWindow) {
    DelegateFixture f;
    auto& delegate = f.launch();
    // The reply is false with and without a visible window, as the delegate deals with the request
    // itself; the argument decides just whether the window is shown.
    EXPECT_FALSE(delegate.applicationShouldHandleReopen(true));
    EXPECT_EQ(f.shell.preferencesWindowShows.size(), 0u);
    EXPECT_FALSE(delegate.applicationShouldHandleReopen(false));
    EXPECT_EQ(f.shell.preferencesWindowShows.size(), 1u);
}

TEST(AppDelegate, AnotherLaunchBringsThePreferencesWindowOfTheAdmittedCopyForward) {
    DelegateFixture f;
    f.make().applicationWillFinishLaunching();
    ASSERT_EQ(f.activation.serves, 1);
    // Asked while starting up: there is nothing to show yet.
    f.activation.activated();
    f.app.v.poll();
    EXPECT_EQ(f.shell.preferencesWindowShows.size(), 0u);

    f.delegate->applicationDidFinishLaunching();
    f.app.v.poll();
    // No time has been advanced since the launch, so the window cannot come from the delayed
    // opening.
    f.activation.activated();
    EXPECT_EQ(f.shell.preferencesWindowShows.size(), 1u) << "shown at once, not after the launch delay";
    f.activation.activated();
    EXPECT_EQ(f.shell.preferencesWindowShows.size(), 2u) << "an open window comes to the front again";
}

TEST(AppDelegate, OnlyTheAdmittedCopyServesActivation) {
    {
        DelegateFixture duplicate;
        duplicate.otherInstances.push_back(OrvantaRunningInstance{77, [] { return false; }, nullptr});
        duplicate.launch();
        EXPECT_EQ(duplicate.activation.serves, 0);
    }
    DelegateFixture sideBySide;
    // A copy started under its own instance name runs beside the main one and must not answer on
    // its behalf, so it does not serve activation.
    sideBySide.environment["ORVANTA_INSTANCE"] = "7";
    sideBySide.launch();
    EXPECT_EQ(sideBySide.activation.serves, 0);
}

TEST(AppDelegate, TheStatusItemOpensThePairingWindowWithAFreshSession) {
    DelegateFixture f;
    auto& delegate = f.launch();
    ASSERT_EQ(f.shell.statusMenuIntents.size(), 1u);
    f.shell.statusMenuIntents[0].chosen(StatusMenuAction::showPairingQRCode);
    ASSERT_EQ(f.shell.pairingWindowShows.size(), 1u);
    // The window opens before a code exists and shows progress meanwhile. The session is started
    // by the same choice, without a turn of the loop, and closing the window puts it back to idle.
    EXPECT_EQ(f.shell.pairingWindowShows[0].codeCard, PairingWindowSnapshot::CodeCard::progress);
    auto* coordinator = delegate.appController()->pairingBootstrapSessionCoordinator();
    EXPECT_EQ(coordinator->state.get(), PairingBootstrapSessionState::preparing());
    f.shell.closePairingWindow();
    EXPECT_EQ(coordinator->state.get(), PairingBootstrapSessionState::idle());
}

TEST(AppDelegate, AnUpdateCheckWithoutAnUpdaterTellsTheUser) {
    DelegateFixture f;
    auto& delegate = f.launch();
    // The updater refuses to start, so the user gets a message and no check is made. The refusal
    // is not final: once the updater is available, the next request starts it and checks.
    delegate.checkForUpdates();
    ASSERT_EQ(f.shell.alerts.size(), 1u);
    EXPECT_TRUE(f.shell.alerts[0].first.informational) << "the package manager's updates are no warning";
    EXPECT_EQ(f.updater.checks, 0);

    f.updater.available = true;
    delegate.checkForUpdates();
    EXPECT_EQ(f.updater.checks, 1);
    EXPECT_EQ(f.updater.feedURL(), delegate.updateFeedURL());
}

TEST(AppDelegate, TheFeedFollowsTheRegionAndTheFirstLanguage) {
    struct Case {
        std::optional<std::string> region;
        std::vector<std::string> languages;
        bool mirror;
    };
    // Region CN is enough by itself, even with English. Otherwise the first language decides:
    // zh-Hans-US and zh-CN choose the mirror, zh-Hant-TW does not, and zh-Hans in second place
    // does not count. Without a region or languages the global feed is used.
    for (const auto& c : {Case{"CN", {"en"}, true}, Case{"US", {"zh-Hans-US", "en"}, true},
                          Case{"US", {"zh-CN"}, true}, Case{"TW", {"zh-Hant-TW"}, false},
                          Case{std::nullopt, {}, false}, Case{"US", {"en", "zh-Hans"}, false}}) {
        DelegateFixture f;
        // Set before make(), which hands the locale over. No launch is needed, as both answers
        // come straight from the delegate.
        f.locale = {c.region, c.languages};
        const auto& delegate = f.make();
        EXPECT_EQ(delegate.prefersChinaMirror(), c.mirror) << c.region.value_or("-");
        EXPECT_EQ(delegate.updateFeedURL(), c.mirror ? "https://dl.velmark.cn/orvanta/appcast.xml"
                                                     : "https://dl.velmark.org/orvanta/appcast-global.xml");
    }
}

}  // namespace
}  // namespace apptest
