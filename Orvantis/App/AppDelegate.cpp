/*
 * Takes the process from its first launch callback to its exit. Launch first settles whether this
 * copy may run, then migrates storage, and only after that builds the controller, the windows and
 * the status item; every refusal on the way leads to terminate. Work that finishes later comes
 * back through callbacks holding a weak lifetime token beside the raw pointer. Two flags steer
 * most entry points: servicesInitialized_ opens them once the services run, and terminated_ marks
 * the end. Quitting waits for keep-awake to shut down, then stops the controller, releases the
 * instance lock and tells the shell to quit.
 */
#include "Orvantis/App/AppDelegate.hpp"

#include <charconv>

#include "Orvantis/AppleTV/AppleTVRemoteService.hpp"
#include "Orvantis/Bluetooth/BluetoothWakeManager.hpp"
#include "Orvantis/KeepAwake/KeepAwakeManager.hpp"
#include "Orvantis/UI/PairingHub.hpp"

#include <algorithm>

namespace orvanta {

// Start-up texts are read before any window exists; without a language manager they come from
// the English table.
std::string AppDelegate::text(std::string_view key) const {
    // The bundle is fetched on each call, so an alert built after a language change uses the new
    // language.
    if (collaborators_.localization != nullptr)
        return collaborators_.localization->localizedBundle().text(key);
    return LocalizedBundle(&StringCatalog::builtIn(), "en", "en_US").text(key);
}

// The pairing window's texts in the interface language; counts are passed as numbers so that
// plural choices follow the language.
PairingTexts AppDelegate::pairingTexts() const {
    // Returns a bundle per lookup instead of one captured up front, so texts handed out earlier
    // don't stay tied to the language of that moment. It captures the delegate without a lifetime
    // check, so the returned texts must not be used after the delegate is gone; the pairing window
    // that receives them is a member.
    auto bundle = [this] {
        return collaborators_.localization != nullptr
                   ? collaborators_.localization->localizedBundle()
                   : LocalizedBundle(&StringCatalog::builtIn(), "en", "en_US");
    };
    return PairingTexts{
        .text = [bundle](std::string_view key) { return bundle().text(key); },
        .format =
            [bundle](std::string_view key, std::vector<std::string> arguments) {
                // Arguments arrive as strings, and the ones that are whole numbers are turned back
                // into integers here.
                std::vector<FormatArgument> values;
                for (auto& argument : arguments) {
                    std::int64_t number = 0;
                    const auto* end = argument.data() + argument.size();
                    const auto [stop, error] = std::from_chars(argument.data(), end, number);
                    // The whole string has to parse: "12" becomes the number 12, "12a" stops at
                    // the letter and stays text, and a 20-digit figure overflows 64 bits, reports
                    // an error and stays text too. An empty argument also stays text.
                    if (!argument.empty() && error == std::errc{} && stop == end) {
                        values.emplace_back(number);
                    } else {
                        values.emplace_back(std::move(argument));
                    }
                }
                return bundle().format(key, values);
            },
        .date = [bundle](PairingDate when) { return bundle().abbreviatedDate(when.secondsSince1970()); },
    };
}

AppDelegate::AppDelegate(Collaborators collaborators) : collaborators_(std::move(collaborators)) {}

AppDelegate::~AppDelegate() {
    // The coroutine holds a raw pointer to this object and a reference to the keep-awake service,
    // which goes with the controller, so it is cancelled before the members are destroyed.
    keepAwakeShutdownTask_.cancel();
}

// Has to run before applicationDidFinishLaunching. The admission stored here is what
// startApplicationServices checks; an empty optional equals neither a duplicate nor an unavailable
// lock, so without this step both refusals would be passed over.
void AppDelegate::applicationWillFinishLaunching() {
    instanceCoordinator_ = collaborators_.makeInstanceCoordinator();
    instanceAdmission_ = instanceCoordinator_->admit();
    // Both kinds of duplicate are only recorded here. The exit itself waits for
    // startApplicationServices, which the next launch callback calls.
    shouldTerminateDuplicateInstance_ = *instanceAdmission_ == OrvantaInstanceAdmission::duplicateProcess ||
                                        *instanceAdmission_ == OrvantaInstanceAdmission::duplicateLock;
    if (shouldTerminateDuplicateInstance_) log_.notice("duplicate instance will exit before service startup");
    // Only the copy that holds the lock answers for the application; side-by-side test instances
    // leave the name alone.
    if (*instanceAdmission_ == OrvantaInstanceAdmission::primary && collaborators_.instanceActivation) {
        // The token tells a callback whether the delegate still exists, and has to be tested
        // before any member is touched. lifetime_ is declared last and therefore destroyed first,
        // so the token has already expired while the other members are being torn down.
        const Weak weak = lifetime_;
        collaborators_.instanceActivation->serve(collaborators_.loop.executor(), [weak, this] {
            if (!weak.expired()) activateFromAnotherLaunch();
        });
    }
    const auto& arguments = collaborators_.arguments;
    // Only an argument equal to the whole flag counts, wherever it stands in the list. The result
    // decides in continueStartup whether the preferences window opens by itself.
    wasLaunchedAsLoginItem_ =
        std::find(arguments.begin(), arguments.end(), loginItemArgument) != arguments.end();
    log_.info("launch source: {}", base::pub(wasLaunchedAsLoginItem_ ? "login item" : "user or development"));
}

void AppDelegate::applicationDidFinishLaunching() {
    log_.info("applicationDidFinishLaunching");
    startApplicationServices();
}

// The checks run from the strictest refusal down: a duplicate leaves silently, an unavailable lock
// leaves with an alert, a unit-test host stays alive without services, and only what remains goes
// on to the migration.
void AppDelegate::startApplicationServices() {
    if (servicesInitialized_ || terminated_) return;
    if (shouldTerminateDuplicateInstance_) {
        const Weak weak = lifetime_;
        // Termination is handed to the loop instead of being called in place. No services exist
        // yet, so terminate finishes without waiting and quits with exit code 0.
        collaborators_.loop.post([weak, this] {
            if (!weak.expired()) terminate();
        });
        return;
    }
    // Not a duplicate, yet nothing is known about other copies: running anyway could let two
    // copies fight over the same phones and files, so the user is told and the process ends.
    if (instanceAdmission_ == OrvantaInstanceAdmission::lockUnavailable) {
        refuseLaunchForUnavailableLock();
        return;
    }
    if (OrvantaInstanceCoordinator::isXCTestHost(collaborators_.environment)) {
        log_.info("unit-test host: application services remain stopped");
        return;
    }
    const Weak weak = lifetime_;
    // No service is created until the migration has reported success. The answer may come within
    // this call or much later, after the user has dealt with an alert, which is why
    // continueStartup checks the flags once more.
    runStorageMigrationWithAlert([weak, this](bool mayContinue) {
        if (!weak.expired() && mayContinue) continueStartup();
    });
}

void AppDelegate::refuseLaunchForUnavailableLock() {
    const auto reason = instanceCoordinator_ ? instanceCoordinator_->lockError().message() : std::string();
    log_.error("instance lock unavailable; Orvanta stops: {}", base::pub(reason));
    // Set before the alert, because finishTermination passes this value to the shell whichever way
    // the process then ends, even if something else asks to quit while the alert is open.
    exitCode_ = lockUnavailableExitCode;
    const Weak weak = lifetime_;
    collaborators_.shell.showAlert(ApplicationShell::Alert{text("instance.lockUnavailable.title"),
                                                           text("instance.lockUnavailable.message") + reason,
                                                           {text("common.quit")}},
                                   [weak, this](std::size_t) {
                                       if (!weak.expired()) terminate();
                                   });
}

void AppDelegate::runStorageMigrationWithAlert(std::function<void(bool)> done) {
    // Without a migration hook there is nothing to move: a default-constructed expected<void>
    // holds success, and start-up continues at once.
    const auto migrated = collaborators_.runStorageMigration ? collaborators_.runStorageMigration()
                                                             : std::expected<void, StorageMigrationError>{};
    if (migrated) {
        done(true);
        return;
    }
    log_.error("storage migration failed: {} ({})", base::pub(migrated.error().domain),
               migrated.error().code);
    // The continuation moves into the alert's callback and from there into the next attempt, so
    // one `done` travels through any number of retries and is called once the outcome is settled.
    const Weak weak = lifetime_;
    collaborators_.shell.showAlert(
        ApplicationShell::Alert{text("migration.settings.title"),
                                text("migration.settings.message"),
                                {text("migration.settings.retry"), text("migration.settings.quit")}},
        [weak, this, done = std::move(done)](std::size_t button) mutable {
            if (weak.expired()) return;
            // Index 0 is the retry button, the first in the list above. Any other index is taken
            // as quitting.
            if (button == 0) {
                runStorageMigrationWithAlert(std::move(done));
                return;
            }
            // With no services running, terminate completes the teardown before it returns. The
            // `done(false)` that follows merely closes the chain, since continueStartup needs a
            // true answer.
            terminate();
            done(false);
        });
}

void AppDelegate::continueStartup() {
    // A migration alert can stay open while a quit request ends the application. Retrying
    // successfully after that must not start services in a process that is already torn down.
    if (servicesInitialized_ || terminated_) return;
    if (collaborators_.defaults)
        collaborators_.defaults->registerDefaults({{"NSQuitAlwaysKeepsWindows", false}});
    appController_ = collaborators_.makeAppController();
    log_.info("appController initialize begin");
    appController_->initialize();
    // Set only after initialize has returned, because this flag lets requests through to the
    // preferences window and the updater, and makes quitting wait for keep-awake.
    servicesInitialized_ = true;
    log_.info("appController initialize end");
    reportUnreadableSettings();

    const Weak weak = lifetime_;
    log_.info("statusBarController initialize begin");
    // Created before the status item, whose menu can open it. The hooks that show it still test
    // the pointer.
    pairingWindowController_ = std::make_unique<PairingWindowController>(
        collaborators_.loop, collaborators_.shell, appController_->pairingHub(), pairingTexts());
    if (collaborators_.localization != nullptr) {
        // The window speaks the language chosen now, also while it is open.
        languageSubscription_ =
            collaborators_.localization->subscribe(collaborators_.loop.executor(), [weak, this](AppLanguage) {
                if (!weak.expired() && pairingWindowController_)
                    pairingWindowController_->languageChanged(pairingTexts());
            });
    }
    // The session gets a factory, not a window, so a preferences window is built when one is
    // needed, with the tab asked for. A null result means that the delegate or its controller no
    // longer exists.
    preferencesWindows_.setMakeController(
        [weak, this](int tab) -> std::unique_ptr<PreferencesWindowController> {
            if (weak.expired()) return nullptr;
            return makePreferencesWindow(tab);
        });
    // The controller exposes its services as interfaces while the status item takes the concrete
    // classes. Each dynamic_cast yields null when another implementation is in use, so these three
    // pointers may be null even though the service exists.
    statusBarController_ = std::make_unique<StatusBarController>(StatusBarController::Collaborators{
        .loop = collaborators_.loop,
        .app = *appController_,
        .shell = collaborators_.shell,
        .localization = collaborators_.localization,
        .keepAwake = dynamic_cast<KeepAwakeManager*>(appController_->keepAwakeManager()),
        .bluetooth = dynamic_cast<BluetoothWakeManager*>(appController_->bluetoothWakeManager()),
        .appleTV = dynamic_cast<AppleTVRemoteService*>(appController_->appleTVRemoteService()),
        .openPreferences =
            [weak, this](int tab, bool restoreLastTab, bool) {
                // The window comes to the front as it shows; there is nothing else to activate.
                if (!weak.expired()) openPreferences(tab, restoreLastTab);
            },
        .showPairingWindow =
            [weak, this] {
                if (!weak.expired() && pairingWindowController_) pairingWindowController_->showWindow();
            },
        .checkForUpdates =
            [weak, this] {
                if (!weak.expired()) checkForUpdates();
            },
        .quit =
            [weak, this] {
                if (!weak.expired()) terminate();
            },
        .openURL = collaborators_.openURL,
        .quillonDownloadURL = collaborators_.site.quillonDownloadURL,
        .portalBackend = collaborators_.portalBackend,
    });
    log_.info("statusBarController initialize end");
    connectUnlockPasswordPrompts();
    // A different implementation of the TV remote service gives null here and is left without the
    // hook.
    if (auto* remote = dynamic_cast<AppleTVRemoteService*>(appController_->appleTVRemoteService())) {
        // A phone that asks to pair finds the PIN on the TV-remote tab; with no window to show
        // it in, the service closes the pairing window again.
        remote->setPresentPairing([weak, this] {
            if (weak.expired() || !servicesInitialized_ || terminated_) return false;
            preferencesWindows_.show(preferencesTabAppleTV, false);
            return true;
        });
    }

    // A start at login opens no window by itself; any other launch shows the preferences after the
    // 3-second delay, on the tab that was last open.
    if (!wasLaunchedAsLoginItem_) {
        collaborators_.loop.callAfter(preferencesDelay, [weak, this] {
            log_.info("delayed preferences window begin");
            if (!weak.expired() && servicesInitialized_ && !terminated_) preferencesWindows_.show(0, true);
            log_.info("delayed preferences window end");
        });
    }
    // Runs 5 seconds after start-up, login item or not. A manual check may have started the
    // updater by then, in which case initializeUpdater sees that it is ready and returns.
    collaborators_.loop.callAfter(updaterDelay, [weak, this] {
        if (weak.expired()) return;
        log_.info("delayed updater initialize begin");
        if (!terminated_) initializeUpdater();
        log_.info("delayed updater initialize end");
    });
}

// The settings and the pairings in a file that could not be read are not lost, but the user has to
// know where they are to get them back.
void AppDelegate::reportUnreadableSettings() {
    if (!collaborators_.defaults) return;
    for (const auto& domain : collaborators_.defaults->unreadableDomains()) {
        // With a saved copy the alert names the copy's path and uses the "kept" wording; without
        // one it names the settings domain and says "inPlace". The text key and this value must
        // follow the same condition.
        const auto where = domain.copy ? domain.copy->string() : domain.name;
        log_.error("settings {} could not be read ({}); kept as {}", base::pub(domain.name),
                   base::pub(domain.reason), base::pub(where));
        const auto message = text(domain.copy ? "settings.unreadable.kept" : "settings.unreadable.inPlace") +
                             where + text("settings.unreadable.advice");
        collaborators_.shell.showAlert(
            ApplicationShell::Alert{text("settings.unreadable.title"), message, {text("common.ok")}},
            [](std::size_t) {});
    }
}

// Answers at once when there is no keep-awake service to wait for. Otherwise the first call starts
// the wait and later calls just repeat terminateLater, so a second quit request starts no second
// shutdown.
AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate() {
    if (!servicesInitialized_ || !appController_) return TerminateReply::terminateNow;
    auto* keepAwake = appController_->keepAwakeManager();
    if (!keepAwake) return TerminateReply::terminateNow;
    if (awaitingKeepAwakeShutdown_) return TerminateReply::terminateLater;
    awaitingKeepAwakeShutdown_ = true;
    // Held in a member so that the destructor can cancel the wait.
    keepAwakeShutdownTask_ =
        base::spawn(collaborators_.loop, awaitKeepAwakeShutdown(lifetime_, this, *keepAwake));
    return TerminateReply::terminateLater;
}

// Static, with the token passed by value into the coroutine frame, because the delegate may be
// gone when the wait resumes. The service reference stays valid meanwhile: the controller owns it
// and is not shut down until finishTermination.
base::Awaitable<void> AppDelegate::awaitKeepAwakeShutdown(Weak lifetime, AppDelegate* self,
                                                          KeepAwakeManaging& keepAwake) {
    co_await keepAwake.shutdown();
    if (!lifetime.expired()) self->finishTermination();
}

// Either finishes here or leaves that to the coroutine. Repeated calls are harmless: during the
// wait they get terminateLater, and afterwards terminated_ stops them.
void AppDelegate::terminate() {
    if (terminated_) return;
    if (applicationShouldTerminate() == TerminateReply::terminateNow) finishTermination();
}

void AppDelegate::finishTermination() {
    if (terminated_) return;
    // Set before the teardown, so a hook that asks to quit while services are stopping returns at
    // once instead of tearing down a second time.
    terminated_ = true;
    applicationWillTerminate();
    collaborators_.shell.quit(exitCode_);
    // Comes last, when the services are stopped, the lock is released and the shell has its exit
    // code.
    if (collaborators_.terminated) collaborators_.terminated();
}

void AppDelegate::applicationWillTerminate() {
    // Services stop before the lock is released, so another copy cannot take the lock while this
    // one is still serving phones. Both pointers may be null when launch was refused early.
    if (appController_) appController_->shutdown();
    if (instanceCoordinator_) instanceCoordinator_->releaseLock();
}

void AppDelegate::openPreferences(int tab, bool restoreLastTab) {
    if (servicesInitialized_ && !terminated_) preferencesWindows_.show(tab, restoreLastTab);
}

// Gathers what one window needs from the controller and the delegate's collaborators. Actions that
// reach back into the delegate go through the token, so a window that outlasts a request finds it
// ignored rather than acted on.
std::unique_ptr<PreferencesWindowController> AppDelegate::makePreferencesWindow(int tab) {
    if (!appController_) return nullptr;
    auto& app = *appController_;
    const Weak weak = lifetime_;
    // The service lives as long as the hub, which outlives every preferences window.
    auto* remote = dynamic_cast<AppleTVRemoteService*>(app.appleTVRemoteService());
    // One object fills both the `bluetooth` and the `bluetoothDevices` slot below; both are null
    // if the service is of another class.
    auto* proximity = dynamic_cast<BluetoothWakeManager*>(app.bluetoothWakeManager());
    return std::make_unique<PreferencesWindowController>(
        tab, PreferencesWindowCollaborators{
                 .clock = app.timeSource(),
                 .shell = collaborators_.shell,
                 .localization = collaborators_.localization,
                 .services = {.configuration = app.configurationManager(),
                              .pairing = app.pairingManager(),
                              .probeAccess = collaborators_.probeAccess,
                              .requestAccessibility = collaborators_.requestAccessibility,
                              .remoteInputConsent = &app.remoteInputConsent},
                 .youku = collaborators_.youku,
                 .appleTV = remote,
                 .site = collaborators_.site,
                 .showPairingWindow =
                     [weak, this] {
                         if (!weak.expired() && pairingWindowController_)
                             pairingWindowController_->showWindow();
                     },
                 .resetPairing =
                     [weak, this] {
                         if (!weak.expired() && appController_) appController_->resetPairing();
                     },
                 .openLoginItemsSettings = collaborators_.openLoginItemsSettings,
                 .openURL = collaborators_.openURL,
                 .openLink = collaborators_.openLink,
                 .cancelAppleTVPairing =
                     [remote] {
                         if (remote) remote->cancelPairing();
                     },
                 .quit =
                     [weak, this] {
                         if (!weak.expired()) terminate();
                     },
                 .bluetooth = proximity,
                 .bluetoothDevices = proximity,
                 .keepAwake = dynamic_cast<KeepAwakeManager*>(app.keepAwakeManager()),
                 .portalBackend = collaborators_.portalBackend,
             });
}

// The unlock password is asked for and its removal confirmed on the desktop, in the interface
// language of the moment; the entry goes from the question straight to the store.
void AppDelegate::connectUnlockPasswordPrompts() {
    auto* bluetooth = dynamic_cast<BluetoothWakeManager*>(appController_->bluetoothWakeManager());
    if (!bluetooth) return;
    const Weak weak = lifetime_;
    bluetooth->passwords().setPrompts(
        [weak, this](std::function<void(std::optional<std::string>)> answered) {
            // The question is answered even when the delegate is gone, with no password, so that
            // whoever asked is not left waiting.
            if (weak.expired()) return answered(std::nullopt);
            collaborators_.shell.askForSecret(
                ApplicationShell::SecretRequest{.title = text("bluetooth.password.enterTitle"),
                                                .message = text("bluetooth.password.enterMessage"),
                                                .placeholder = text("bluetooth.password.placeholder"),
                                                .okButton = text("common.ok"),
                                                .cancelButton = text("common.cancel")},
                std::move(answered));
        },
        [weak, this](std::function<void(bool)> confirmed) {
            if (weak.expired()) return confirmed(false);
            // Deletion is confirmed by index 0 alone; every other index counts as a refusal.
            // Reordering the buttons means changing this comparison and `cancelButton` with them.
            collaborators_.shell.showAlert(
                ApplicationShell::Alert{.title = text("bluetooth.password.deleteTitle"),
                                        .message = text("bluetooth.password.deleteMessage"),
                                        .buttons = {text("common.delete"), text("common.cancel")},
                                        .cancelButton = 1,
                                        .destructive = true},
                [confirmed = std::move(confirmed)](std::size_t button) { confirmed(button == 0); });
        });
}

void AppDelegate::activateFromAnotherLaunch() {
    // A request that arrives during start-up, for instance while a migration alert is open, is
    // dropped and not remembered for later.
    if (!servicesInitialized_ || terminated_) return;
    log_.notice("brought forward by another launch; showing the preferences window");
    preferencesWindows_.show(0, true);
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    // Unlike a request from another launch, this leaves things as they are when a window is
    // already visible.
    if (!hasVisibleWindows && servicesInitialized_) preferencesWindows_.show(0, true);
    return false;
}

void AppDelegate::initializeUpdater() {
    if (!servicesInitialized_) return;
    // Readiness is stored only from what startUpdater returns. After a failed start the flag stays
    // false and the next call tries again.
    if (updaterReady_) {
        log_.info("updater initialize skipped; already ready");
        return;
    }
    log_.info("updater controller create begin");
    const Weak weak = lifetime_;
    // The updater receives a function for the feed address, not the address itself. Once the
    // delegate is gone it yields an empty string.
    updaterReady_ = collaborators_.updater.startUpdater(
        [weak, this] { return weak.expired() ? std::string() : updateFeedURL(); });
    log_.info("updater controller create end");
}

void AppDelegate::checkForUpdates() {
    if (!servicesInitialized_) return;
    log_.info("manual update check requested");
    // The user may ask before the delayed start has run, or after it failed, so the updater is
    // started here if necessary. The error alert appears only when this attempt fails as well.
    initializeUpdater();
    if (updaterReady_) {
        collaborators_.updater.checkForUpdates();
    } else {
        showUpdateError(text("update.error.uninitialized"));
    }
}

void AppDelegate::showUpdateError(std::string message) {
    collaborators_.shell.showAlert(
        // The package manager updates the program: that is news, not a warning.
        ApplicationShell::Alert{.title = text("update.error.title"),
                                .message = std::move(message),
                                .buttons = {text("common.ok")},
                                .informational = true},
        [](std::size_t) {});
}

// The region decides first, whatever the language. Otherwise only the most preferred language
// counts: in region "US", a list starting with "zh-Hans-US" gives true, while "zh-Hant-TW" first,
// or "en-US" followed by "zh-Hans-CN", gives false.
bool AppDelegate::prefersChinaMirror() const {
    const auto& locale = collaborators_.locale;
    if (locale.regionIdentifier == "CN") return true;
    if (locale.preferredLanguages.empty()) return false;
    const auto& first = locale.preferredLanguages.front();
    return first.starts_with("zh-Hans") || first.starts_with("zh-CN");
}

// Worked out on each call from the locale handed over at construction. The two feeds differ in
// file name as well as in host.
std::string AppDelegate::updateFeedURL() const {
    if (prefersChinaMirror()) return "https://" + std::string(mirrorFeedHost) + "/orvanta/appcast.xml";
    return "https://" + std::string(globalFeedHost) + "/orvanta/appcast-global.xml";
}

}  // namespace orvanta
