#pragma once

#include <memory>
#include <string_view>

#include "Base/BackgroundQueue.hpp"
#include "Base/ControlTimeSource.hpp"
#include "Base/MainLoop.hpp"
#include "Base/WorkerThread.hpp"
#include "Orvantis/Adapters/YoukuPlaybackAccess.hpp"
#include "Orvantis/App/AppServiceFactory.hpp"
#include "Orvantis/App/PointerDesktop.hpp"
#include "Orvantis/Bluetooth/ProximityMediaControlling.hpp"
#include "Orvantis/Bluetooth/SystemControl.hpp"
#include "Orvantis/Commands/BluetoothWakeSwitching.hpp"
#include "Orvantis/Core/PermissionHelper.hpp"
#include "Orvantis/Localization/LocalizationManager.hpp"
#include "Orvantis/Media/MediaSessionCommands.hpp"
#include "Platform/AccessibilitySettings.hpp"
#include "Platform/AccessibilityTree.hpp"
#include "Platform/AccessibleText.hpp"
#include "Platform/ApplicationActivation.hpp"
#include "Platform/ApplicationUrlDelivery.hpp"
#include "Platform/AudioProperties.hpp"
#include "Platform/BluetoothCentral.hpp"
#include "Platform/BonjourPublisher.hpp"
#include "Platform/BoundedProcess.hpp"
#include "Platform/ComputerName.hpp"
#include "Platform/DesktopAccess.hpp"
#include "Platform/DesktopApplications.hpp"
#include "Platform/DesktopSessionType.hpp"
#include "Platform/Environment.hpp"
#include "Platform/HttpsClient.hpp"
#include "Platform/KeyEvents.hpp"
#include "Platform/Keychain.hpp"
#include "Platform/Linux/LogindSystemSleepMonitor.hpp"
#include "Platform/Linux/MprisDesktopApplications.hpp"
#include "Platform/Linux/WaylandKeyboardKeymap.hpp"
#include "Platform/LockScreen.hpp"
#include "Platform/LoginItemService.hpp"
#include "Platform/MediaKeyEvents.hpp"
#include "Platform/NetworkInterfaces.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Permissions.hpp"
#include "Platform/RemoteDesktopDevices.hpp"
#include "Platform/SecretStore.hpp"
#include "Platform/SecureTransport.hpp"
#include "Platform/SessionControl.hpp"
#include "Platform/SystemSleepMonitor.hpp"
#include "Platform/UrlOpener.hpp"
#include "Platform/UserDefaults.hpp"
#include "Platform/WindowSystem.hpp"

namespace orvanta {

// The services on the real platform: the user's files below the XDG folders, the phone listener
// on the network, Bonjour through Avahi and sleep and wake from logind. Made and destroyed on the
// main loop, and outlives every service it made.
class ProductionAppServices final : public AppServiceFactory {
public:
    // Set to "1": the listener takes only loopback connections and nothing is advertised on the
    // network, for trying the application (and testing it) without exposing it.
    static constexpr std::string_view loopbackOnlyVariable = "ORVANTA_LOOPBACK_ONLY";
    // The one address the listener is bound to in that mode, and so the one the pairing code lists.
    static constexpr const char* loopbackHost = "127.0.0.1";

    // `activation`, when given, tells when the user switched to one of the application's windows;
    // it outlives the services.
    ProductionAppServices(base::MainLoop& loop, const platform::Environment& environment,
                          platform::ApplicationActivation* activation = nullptr);
    ~ProductionAppServices() override;

    const platform::Paths& paths() const { return paths_; }
    std::shared_ptr<platform::UserDefaults> defaults() const { return defaults_; }
    platform::SystemSleepMonitor& sleepMonitor() { return *sleepMonitor_; }
    base::ControlTimeSource& timeSource() { return timeSource_; }
    bool isLoopbackOnly() const { return loopbackOnly_; }
    // What the menu and the preferences window reach of the desktop.
    platform::UrlOpener& urlOpener() { return *urlOpener_; }
    platform::LoginItemService& loginItems() { return *loginItems_; }
    PermissionHelper& permissionHelper() { return *permissionHelper_; }
    // Where the services that word texts for the user (the phone's refusals, the TV remote's
    // errors) look them up; set before the services are made, and outlives them.
    void useInterfaceLanguage(const LocalizationManager* localization) { localization_ = localization; }
    // Asks on a worker thread which desktop servers answer; the report is posted to the main loop.
    void probeDesktopAccess(std::function<void(platform::DesktopAccessReport)> answer);
    // Opens the desktop's accessibility settings on the same worker; whether they opened is
    // posted to the main loop. In a Wayland session the user's "Authorize" asks the desktop for
    // remote input again instead, and the answer is true once its dialog was asked for.
    void openAccessibilitySettings(std::function<void(bool)> answer);
    // The kind of session, decided once at start.
    platform::DesktopSessionType sessionType() const { return sessionType_; }
    // The desktop's devices in a Wayland session (where input needs the user's consent); null in
    // an X11 session.
    platform::RemoteDesktopDevices* remoteDesktopDevices() override { return remoteDesktop_.get(); }

    std::unique_ptr<ConfigurationManager> makeConfigurationManager() override;
    std::unique_ptr<PairingManager> makePairingManager() override;
    std::unique_ptr<CommunicationManaging> makeCommunicationManager(PairingManager& pairing) override;
    std::unique_ptr<PairingBootstrapSessionCoordinator> makePairingBootstrapSessionCoordinator(
        PairingManager& pairing, PairingServiceControlling& service) override;
    std::unique_ptr<KeepAwakeManaging> makeKeepAwakeManager() override;
    std::unique_ptr<CommandControlling> makeCommandController(
        std::function<base::Awaitable<bool>()> prepareKeepAwakeForSleep,
        KeepAwakeCommandHandler& keepAwake) override;
    std::unique_ptr<PointerControlling> makePointerController() override;
    std::unique_ptr<VoiceInputControlling> makeVoiceInputController() override;
    std::unique_ptr<BluetoothWakeManaging> makeBluetoothWakeManager() override;
    std::unique_ptr<AppleTVRemoteServing> makeAppleTVRemoteService(ConfigurationManager& configuration,
                                                                   PointerControlling& pointer,
                                                                   CommandControlling& commands) override;
    PlaybackLogAccessResetter& youkuPlaybackAccess() override { return youkuPlaybackAccess_; }
    // Whether logind reported the lid closed when it announced the sleep under way.
    bool lastSleepWasClamshell() override { return sleepMonitor_->lastSleepWasClamshell(); }

private:
    struct RemoteHostRuntime;

    // The keychain, chosen and opened on first use: after the launch was admitted, so that a copy
    // that is about to end never moves items.
    std::shared_ptr<platform::Keychain> keychain();
    // The posting facilities of the session's kind: the desktop portal's devices in a Wayland
    // session, the X server's XTEST otherwise; never both.
    std::unique_ptr<platform::RemoteDesktopDevices> makeRemoteDesktop();
    std::unique_ptr<platform::Permissions> makePermissions();
    std::unique_ptr<platform::KeyEventPosting> makeKeys();
    std::unique_ptr<platform::SystemKeyPosting> makeSystemKeys();
    // The text of a key in the interface language at the moment it is asked for.
    std::function<std::string(std::string_view)> interfaceText() const;

    base::MainLoop& loop_;
    const platform::Environment& environment_;
    platform::ApplicationActivation* activation_;
    const LocalizationManager* localization_ = nullptr;
    base::SystemControlTimeSource timeSource_;
    platform::Paths paths_;
    bool loopbackOnly_;
    platform::DesktopSessionType sessionType_;
    // Gone with the services: keychain writes the portal's thread asked for check it on the loop.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // Made before everything that posts input: in a Wayland session every key and pointer event
    // goes through it.
    std::unique_ptr<platform::RemoteDesktopDevices> remoteDesktop_;
    // The layout the compositor maps the lent keyboard's key codes by; made on first need.
    platform::KeyboardLayoutSource waylandLayout();
    std::shared_ptr<platform::WaylandKeyboardKeymap> waylandKeymap_;
    // The one name of this computer: Bonjour, the pairing code and every answer to a phone.
    std::shared_ptr<const platform::ComputerName> computerName_;
    std::shared_ptr<platform::UserDefaults> defaults_;
    std::shared_ptr<platform::Keychain> keychain_;
    std::unique_ptr<platform::LoginItemService> loginItems_;
    std::unique_ptr<platform::SecureTransport> transport_;
    std::unique_ptr<platform::BonjourPublisher> bonjour_;
    std::unique_ptr<platform::NetworkInterfaces> networkInterfaces_;
    std::unique_ptr<platform::Permissions> permissions_;
    std::unique_ptr<platform::LogindSystemSleepMonitor> sleepMonitor_;
    std::unique_ptr<platform::AccessibilityText> accessibilityText_;
    std::unique_ptr<platform::TextTyping> textTyping_;
    // Voice input's accessibility worker; it goes before the services its jobs use.
    std::unique_ptr<base::WorkerThread> accessibilityWorker_;
    YoukuPlaybackAccess youkuPlaybackAccess_;
    // Made on first use: without a pointer controller nothing opens the display.
    std::unique_ptr<PointerDesktop> pointerDesktop_;
    // What the commands act through; they outlive the command controller.
    std::unique_ptr<platform::BoundedProcessExecuting> processRunner_;
    std::unique_ptr<platform::AudioPropertyAccess> audio_;
    std::unique_ptr<platform::KeyEventPosting> keys_;
    std::unique_ptr<platform::SystemKeyPosting> systemKeys_;
    std::unique_ptr<platform::SessionControl> session_;
    std::unique_ptr<platform::UrlOpener> urlOpener_;
    std::unique_ptr<PermissionHelper> permissionHelper_;
    ConfigurationManager* configurationManager_ = nullptr;
    // The media sessions' platform, made with the media engine on its first command.
    std::shared_ptr<MediaCommandHandling> makeMediaCommands(MediaSessionServices services);
    std::unique_ptr<TencentMediaControl> makeTencentClient();
    std::unique_ptr<platform::MprisDesktopApplications> mprisApplications_;
    std::unique_ptr<platform::AccessibilityTree> mediaAccessibility_;
    std::unique_ptr<platform::DesktopApplications> mediaApplications_;
    std::unique_ptr<platform::WindowSystem> mediaWindows_;
    std::unique_ptr<platform::DesktopApplications> windowedApplications_;
    std::unique_ptr<base::BackgroundQueue> mediaQueue_;
    std::unique_ptr<base::BackgroundQueue> mediaKeyQueue_;
    // The video player's adapter: URL delivery on the session bus, its page service over HTTPS.
    std::unique_ptr<platform::ApplicationUrlDelivery> tencentDelivery_;
    std::unique_ptr<platform::HttpsClient> tencentHttps_;
    BluetoothWakeManaging* bluetoothWakeManager_ = nullptr;
    std::unique_ptr<BluetoothWakeSwitching> bluetoothWake_;
    std::shared_ptr<platform::SecretStore> bluetoothSecretStore() const;

    // What proximity lock and unlock acts through; made with its manager, they outlive it.
    std::unique_ptr<platform::BluetoothRadio> bluetoothRadio_;
    std::unique_ptr<platform::LockScreen> lockScreen_;
    // Keeps the lock screen's watcher following while the proximity feature is on.
    base::Subscription lockScreenFollowing_;
    std::unique_ptr<SystemControl> systemControl_;
    std::unique_ptr<ProximityMediaControlling> proximityMedia_;
    // The TV-remote host's own loop and thread, and what the remote service drives through.
    // Shared with every host made, so that it outlives the last one whatever releases it last.
    std::shared_ptr<RemoteHostRuntime> remoteHost_;
    std::shared_ptr<platform::DesktopAccess> desktopAccess_;
    std::shared_ptr<platform::AccessibilitySettings> accessibilitySettings_;
    // Declared last, so that it finishes a running probe before anything it may post to goes.
    std::unique_ptr<base::ThreadPoolQueue> desktopProbes_;
};

}  // namespace orvanta
