#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Log.hpp"
#include "Base/MainLoop.hpp"
#include "Base/Task.hpp"
#include "Orvantis/Adapters/YoukuPlaybackAccess.hpp"
#include "Orvantis/App/AppController.hpp"
#include "Orvantis/Core/StorageMigrationError.hpp"
#include "Orvantis/Instance/OrvantaInstanceAdmission.hpp"
#include "Orvantis/Instance/OrvantaInstanceCoordinator.hpp"
#include "Orvantis/Localization/LocalizationManager.hpp"
#include "Orvantis/UI/ApplicationShell.hpp"
#include "Orvantis/UI/PairingWindowController.hpp"
#include "Orvantis/UI/PreferencesWindowSession.hpp"
#include "Orvantis/UI/StatusBarController.hpp"
#include "Platform/InstanceActivation.hpp"
#include "Platform/SoftwareUpdater.hpp"
#include "Platform/UserDefaults.hpp"
#include "Platform/UserLocale.hpp"

namespace orvanta {

// The process's life: whether it may run at all, starting every service once, deferring
// termination until keep-awake is off, tearing down, reopening the preferences window and the
// updater. Lives on the main loop; whatever it shows goes through the shell.
class AppDelegate {
public:
    static constexpr std::string_view loginItemArgument = "--login-item";
    static constexpr double preferencesDelay = 3.0;
    static constexpr double updaterDelay = 5.0;
    static constexpr std::string_view mirrorFeedHost = "dl.velmark.cn";
    static constexpr std::string_view globalFeedHost = "dl.velmark.org";
    static constexpr int lockUnavailableExitCode = 1;

    enum class TerminateReply { terminateNow, terminateLater };

    struct Collaborators {
        base::MainLoop& loop;
        ApplicationShell& shell;
        std::function<std::unique_ptr<OrvantaInstanceCoordinator>()> makeInstanceCoordinator;
        OrvantaInstanceCoordinator::EnvironmentMap environment;
        std::vector<std::string> arguments;
        std::function<std::expected<void, StorageMigrationError>()> runStorageMigration;
        std::shared_ptr<platform::UserDefaults> defaults;
        std::function<std::unique_ptr<AppController>()> makeAppController;
        platform::SoftwareUpdater& updater;
        platform::UserLocale locale;
        // The interface language for the delegate's own alerts; English when absent.
        LocalizationManager* localization = nullptr;
        // What the menu and the preferences window reach of the desktop; any may be absent.
        std::function<bool(std::string_view address)> openURL{};
        // The same without waiting: the answer comes later, on any thread.
        std::function<void(std::string address, std::function<void(bool)> answered)> openLink{};
        std::function<void(std::function<void(platform::DesktopAccessReport)>)> probeAccess{};
        std::function<void(std::function<void(bool)>)> requestAccessibility{};
        std::function<void()> openLoginItemsSettings{};
        YoukuPlaybackAccess* youku = nullptr;
        ApplicationSiteSettings site{};
        // What the running desktop lacks when its portal offers no remote desktop.
        platform::PortalBackendHint portalBackend{};
        // Lets a second launch bring this copy forward; served only by the admitted copy.
        platform::InstanceActivation* instanceActivation = nullptr;
        // Told once termination has finished, after the shell was asked to quit.
        std::function<void()> terminated{};
    };

    explicit AppDelegate(Collaborators collaborators);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The platform's launch and termination callbacks.
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    TerminateReply applicationShouldTerminate();
    void applicationWillTerminate();
    // Always false: the application shows its own window instead of the system's default.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // Another launch, or the desktop, asked this copy to come forward: the preferences window shows
    // (or comes to the front), once the services run.
    void activateFromAnotherLaunch();

    // Quitting, as the status item, a signal or a refused launch asks for it: asks whether it may
    // terminate now and, once it may, tears down and ends the process.
    void terminate();

    void startApplicationServices();
    void initializeUpdater();
    void checkForUpdates();
    std::string updateFeedURL() const;
    bool prefersChinaMirror() const;
    void showUpdateError(std::string message);

    bool wasLaunchedAsLoginItem() const { return wasLaunchedAsLoginItem_; }
    bool servicesInitialized() const { return servicesInitialized_; }
    bool awaitingKeepAwakeShutdown() const { return awaitingKeepAwakeShutdown_; }
    bool hasTerminated() const { return terminated_; }
    bool hasUpdaterController() const { return updaterReady_; }
    std::optional<OrvantaInstanceAdmission> instanceAdmission() const { return instanceAdmission_; }
    AppController* appController() const { return appController_.get(); }
    StatusBarController* statusBarController() const { return statusBarController_.get(); }
    PairingWindowController* pairingWindowController() const { return pairingWindowController_.get(); }
    PreferencesWindowSession& preferencesWindows() { return preferencesWindows_; }

private:
    std::string text(std::string_view key) const;
    PairingTexts pairingTexts() const;
    // Every way into the preferences window: nothing before the services run.
    void openPreferences(int tab, bool restoreLastTab);
    void connectUnlockPasswordPrompts();
    std::unique_ptr<PreferencesWindowController> makePreferencesWindow(int tab);
    base::Subscription languageSubscription_;
    struct Lifetime {};
    using Weak = std::weak_ptr<Lifetime>;

    // One alert per settings domain whose file could not be read at start-up.
    void reportUnreadableSettings();
    // Retries the storage migration as long as the user asks to; `done` hears whether start-up may go on.
    void runStorageMigrationWithAlert(std::function<void(bool)> done);
    void continueStartup();
    void refuseLaunchForUnavailableLock();
    void finishTermination();
    static base::Awaitable<void> awaitKeepAwakeShutdown(Weak lifetime, AppDelegate* self,
                                                        KeepAwakeManaging& keepAwake);

    Collaborators collaborators_;
    bool wasLaunchedAsLoginItem_ = false;
    std::unique_ptr<StatusBarController> statusBarController_;
    std::unique_ptr<AppController> appController_;
    // Made with the status item; goes before the services it shows.
    std::unique_ptr<PairingWindowController> pairingWindowController_;
    PreferencesWindowSession preferencesWindows_;
    std::unique_ptr<OrvantaInstanceCoordinator> instanceCoordinator_;
    bool shouldTerminateDuplicateInstance_ = false;
    std::optional<OrvantaInstanceAdmission> instanceAdmission_;
    bool servicesInitialized_ = false;
    bool awaitingKeepAwakeShutdown_ = false;
    bool updaterReady_ = false;
    bool terminated_ = false;
    int exitCode_ = 0;
    base::Task keepAwakeShutdownTask_;
    base::Logger log_{"org.velmark.orvanta", "startup"};
    std::shared_ptr<Lifetime> lifetime_ = std::make_shared<Lifetime>();
};

}  // namespace orvanta
