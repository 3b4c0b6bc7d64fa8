#include "Orvantis/App/ProductionAppServices.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include "Orvantis/AppleTV/AppleTVRemoteService.hpp"
#include "Orvantis/Bluetooth/BluetoothWakeManager.hpp"
#include "Orvantis/Commands/CommandController.hpp"
#include "Orvantis/Commands/UnavailableMediaCommands.hpp"
#include "Orvantis/Core/AppSupportDirectory.hpp"
#include "Orvantis/KeepAwake/KeepAwakeManager.hpp"
#include "Orvantis/KeepAwake/LogindKeepAwakeAssertion.hpp"
#include "Orvantis/Media/MediaSessionCommands.hpp"
#include "Orvantis/Pairing/BackgroundPairingQRCodeRenderer.hpp"
#include "Orvantis/Pairing/CachedControlKeyStore.hpp"
#include "Orvantis/Pairing/DeviceControlCredentialStore.hpp"
#include "Orvantis/Pointer/AsioPointerUDPRealtimeReceiver.hpp"
#include "Orvantis/Pointer/PointerController.hpp"
#include "Orvantis/Pointer/PointerRealtimeDatagram.hpp"
#include "Orvantis/SecureControl/CommunicationManagerAdapter.hpp"
#include "Orvantis/Voice/AccessibilityVoiceTextInputSink.hpp"
#include "Orvantis/Voice/VoiceInputSessionController.hpp"
#include "Platform/Linux/AtspiAccessibleText.hpp"
#include "Platform/Linux/AutostartLoginItemService.hpp"
#include "Platform/Linux/AvahiBonjourPublisher.hpp"
#include "Platform/Linux/EwmhWindowSystem.hpp"
#include "Platform/Linux/FileKeychain.hpp"
#include "Platform/Linux/LinuxNetworkInterfaces.hpp"
#include "Platform/Linux/LinuxPermissions.hpp"
#include "Platform/Linux/LinuxSecureTransport.hpp"
#include "Platform/Linux/LogindSessionControl.hpp"
#include "Platform/Linux/LogindSystemSleepMonitor.hpp"
#include "Platform/Linux/MachineInfoComputerName.hpp"
#include "Platform/Linux/MprisDesktopApplications.hpp"
#include "Platform/Linux/PollingNetworkPathMonitor.hpp"
#include "Platform/Linux/PosixBoundedProcessRunner.hpp"
#include "Platform/Linux/PulseAudioProperties.hpp"
#include "Platform/Linux/XTestKeyEventPoster.hpp"
#include "Platform/Linux/XTestTextTyping.hpp"
#include "Platform/Linux/XdgUrlOpener.hpp"
#include "Platform/Simulated/InMemoryBonjourPublisher.hpp"

namespace orvanta {
namespace {

// The helper programs the application runs are installed next to its executable.
std::filesystem::path helperProgram(std::string_view name) {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return executable.parent_path() / name;
}

}  // namespace

ProductionAppServices::ProductionAppServices(base::MainLoop& loop, const platform::Environment& environment)
    : loop_(loop),
      environment_(environment),
      timeSource_(loop),
      paths_(platform::Paths::fromEnvironment(environment)),
      loopbackOnly_(environment.get(loopbackOnlyVariable) == "1"),
      computerName_(std::make_shared<platform::MachineInfoComputerName>()),
      defaults_(platform::UserDefaults::file(paths_.userDefaults)),
      keychain_(std::make_shared<platform::FileKeychain>(paths_.keychain)),
      loginItems_(std::make_unique<platform::AutostartLoginItemService>(paths_.configuration)),
      transport_(std::make_unique<platform::LinuxSecureTransport>(
          loopbackOnly_ ? boost::asio::ip::make_address(loopbackHost)
                        : boost::asio::ip::address(boost::asio::ip::address_v6::any()))),
      networkInterfaces_(std::make_unique<platform::LinuxNetworkInterfaces>()),
      permissions_(std::make_unique<platform::LinuxPermissions>()),
      sleepMonitor_(std::make_unique<platform::LogindSystemSleepMonitor>()),
      youkuPlaybackAccess_(defaults_),
      processRunner_(std::make_unique<platform::PosixBoundedProcessRunner>()),
      audio_(std::make_unique<platform::PulseAudioProperties>()),
      keys_(std::make_unique<platform::XTestKeyEventPoster>()),
      session_(std::make_unique<platform::LogindSessionControl>(platform::LogindSessionControl::Options{
          .sessionId = environment.get("XDG_SESSION_ID").value_or("auto")})),
      urlOpener_(std::make_unique<platform::XdgUrlOpener>()),
      permissionHelper_(std::make_unique<PermissionHelper>(*permissions_, *urlOpener_)),
      bluetoothWake_(std::make_unique<ConfiguredBluetoothWake>([this] { return bluetoothWakeManager_; },
                                                               [this] { return configurationManager_; })) {
    if (loopbackOnly_) {
        bonjour_ = std::make_unique<platform::InMemoryBonjourPublisher>(computerName_);
    } else {
        bonjour_ = std::make_unique<platform::AvahiBonjourPublisher>(computerName_);
    }
}

ProductionAppServices::~ProductionAppServices() = default;

std::unique_ptr<ConfigurationManager> ProductionAppServices::makeConfigurationManager() {
    ConfigurationManager::Options options;
    options.applicationSupport = paths_.applicationSupport;
    options.bundleIdentifier = std::string(defaultBundleIdentifier);
    options.legacyAgentHomes = {paths_.home};
    options.keptEntries = {paths_.keychain};
    auto manager = std::make_unique<ConfigurationManager>(*loginItems_, std::move(options));
    configurationManager_ = manager.get();
    return manager;
}

std::unique_ptr<PairingManager> ProductionAppServices::makePairingManager() {
    // The trust store is the only writer of the control keys, so they are read from the keychain
    // once: a phone's commands then cost no keychain read.
    auto credentials = std::make_shared<CachedControlKeyStore>(
        std::make_shared<DeviceControlCredentialStore>(keychain_, environment_));
    auto pairing = std::make_unique<PairingManager>(
        defaults_, std::move(credentials),
        LegacyTransportIdentity(
            keychain_, appSupportDirectory(std::string(defaultBundleIdentifier), paths_.applicationSupport)),
        timeSource_, environment_);
    pairing->computerName = [name = computerName_] { return name->localizedName(); };
    return pairing;
}

std::unique_ptr<CommunicationManaging> ProductionAppServices::makeCommunicationManager(
    PairingManager& pairing) {
    return std::make_unique<CommunicationManagerAdapter>(
        std::make_unique<CommunicationManager>(CommunicationManager::Collaborators{
            .server =
                SecureControlServer::Collaborators{
                    .credentials = pairing,
                    .transport = *transport_,
                    .bonjour = *bonjour_,
                    .defaults = defaults_,
                    .environment = environment_,
                    .timeSource = timeSource_,
                },
            .pathMonitor = std::make_unique<platform::PollingNetworkPathMonitor>(),
            .networkInterfaces = *networkInterfaces_,
            .permissions = *permissions_,
            .makePointerUDPReceiver = AsioPointerUDPRealtimeReceiver::factory(
                loop_,
                [this] {
                    return AsioPointerUDPRealtimeReceiver::Settings{
                        .interactiveTrafficClass =
                            isPointerUDPInteractiveVoiceEnabled(environment_, *defaults_),
                        .uptime = nullptr};
                }),
            .loopbackListenerHosts =
                loopbackOnly_ ? std::vector<std::string>{loopbackHost} : std::vector<std::string>{},
        }));
}

std::unique_ptr<PairingBootstrapSessionCoordinator>
ProductionAppServices::makePairingBootstrapSessionCoordinator(PairingManager& pairing,
                                                              PairingServiceControlling& service) {
    return std::make_unique<PairingBootstrapSessionCoordinator>(
        pairing, service, timeSource_, std::make_unique<BackgroundPairingQRCodeRenderer>(loop_));
}

namespace {

// The display assertion is not built yet: acquiring fails, so display protection reports a power
// failure instead of claiming to hold the display awake.
class UnavailableAssertion final : public KeepAwakeIdleSleepControlling {
public:
    bool acquire() override { return false; }
    bool release() override { return true; }
    bool isHeld() override { return false; }
};

class UnobservedDisplaySession final : public KeepAwakeDisplaySessionObserving {
public:
    void observe(std::function<void()>) override {}
    void stop() override {}
    KeepAwakeDisplayAvailability notified() const override { return {}; }
    KeepAwakeDisplayAvailability readAvailability() override { return {}; }
};

// The closed-lid helper is not installed: every call fails as unavailable.
class MissingClosedLidHelper final : public KeepAwakeServiceAccess {
public:
    platform::DaemonRegistrationStatus registrationStatus() override {
        return platform::DaemonRegistrationStatus::notFound;
    }
    base::Awaitable<KeepAwakeServiceResult<>> registerDaemon() override {
        co_return std::unexpected(KeepAwakeServiceError::of(sentrel::KeepAwakeFailure::unavailable));
    }
    base::Awaitable<KeepAwakeServiceResult<>> unregisterDaemon() override {
        co_return KeepAwakeServiceResult<>{};
    }
    base::Awaitable<KeepAwakeServiceResult<sentrel::KeepAwakeReply>> perform(
        KeepAwakeDaemonOperation) override {
        co_return std::unexpected(KeepAwakeServiceError::of(sentrel::KeepAwakeFailure::unavailable));
    }
    void invalidateConnection() override {}
};

}  // namespace

std::unique_ptr<KeepAwakeManaging> ProductionAppServices::makeKeepAwakeManager() {
    return std::make_unique<KeepAwakeManager>(
        defaults_, timeSource_,
        KeepAwakeManager::Collaborators{.service = std::make_shared<MissingClosedLidHelper>(),
                                        .idleSleep = std::make_shared<LogindKeepAwakeAssertion>(),
                                        .displaySleep = std::make_shared<UnavailableAssertion>(),
                                        .displaySession = std::make_shared<UnobservedDisplaySession>()});
}

std::unique_ptr<CommandControlling> ProductionAppServices::makeCommandController(
    std::function<base::Awaitable<bool>()> prepareKeepAwakeForSleep, KeepAwakeCommandHandler& keepAwake) {
    const auto audioHelper = helperProgram("orvanta-audio-state");
    return std::make_unique<CommandController>(
        std::move(prepareKeepAwakeForSleep), &keepAwake,
        CommandController::Collaborators{
            .timeSource = timeSource_,
            .permissions = *permissionHelper_,
            .system =
                SystemController::Collaborators{
                    .loop = loop_,
                    .runner = *processRunner_,
                    .audio = *audio_,
                    .keys = *keys_,
                    .session = *session_,
                    .workers = std::make_shared<ThreadPoolQueue>(2),
                    .audioQueue = std::make_shared<ThreadPoolQueue>(1),
                    .remoteAudioQueue = std::make_shared<ThreadPoolQueue>(1),
                    .audioFallback =
                        platform::BoundedProcessRequest{
                            .executable = audioHelper.empty() ? std::string() : audioHelper.string(),
                            .timeout = SystemController::audioFallbackTimeout,
                            .stdoutLimit = SystemController::toolStdoutLimit,
                            .stderrLimit = SystemController::toolStderrLimit,
                        },
                },
            .media = makeMediaCommands(),
            .bluetoothWake = *bluetoothWake_,
            .makeAppleTVSystemActions = [] { return std::make_unique<UnavailableAppleTVSystemActions>(); },
        });
}

std::unique_ptr<MediaCommandHandling> ProductionAppServices::makeMediaCommands() {
    return std::make_unique<MediaSessionCommands>(
        std::make_unique<UnavailableMediaCommands>(timeSource_), [this] {
            // The players come from the user's session bus and the windows from $DISPLAY.
            mediaApplications_ = std::make_unique<platform::MprisDesktopApplications>(
                platform::MprisDesktopApplications::Options{});
            mediaWindows_ = std::make_unique<platform::EwmhWindowSystem>();
            mediaQueue_ = std::make_unique<ThreadPoolQueue>(1);
            unreachableSystemSession_ = std::make_unique<UnreachableSystemSession>(timeSource_);
            return std::make_unique<MediaSessionController>(MediaSessionController::Collaborators{
                .clock = timeSource_,
                .system = *unreachableSystemSession_,
                .systemRoutes = *unreachableSystemSession_,
                .applications = *mediaApplications_,
                .windows = *mediaWindows_,
                .permissions = *permissions_,
                .queue = *mediaQueue_,
                .configurationRemoteControlEnabled =
                    [this] {
                        return configurationManager_ &&
                               configurationManager_->configuration.get().remoteControlEnabled;
                    },
            });
        });
}

std::unique_ptr<PointerControlling> ProductionAppServices::makePointerController() {
    if (!pointerDesktop_) pointerDesktop_ = std::make_unique<PointerDesktop>(loop_, environment_, *defaults_);
    return pointerDesktop_->makeController(timeSource_);
}

std::unique_ptr<VoiceInputControlling> ProductionAppServices::makeVoiceInputController() {
    // The accessibility bus and the display come from the session's environment.
    accessibilityText_ = std::make_unique<platform::AtspiAccessibleText>();
    textTyping_ = std::make_unique<platform::XTestTextTyping>();
    return std::make_unique<VoiceInputSessionController>(
        timeSource_,
        std::make_unique<AccessibilityVoiceTextInputSink>(*accessibilityText_, *textTyping_, timeSource_));
}

std::unique_ptr<BluetoothWakeManaging> ProductionAppServices::makeBluetoothWakeManager() {
    auto manager = std::make_unique<BluetoothWakeManager>();
    bluetoothWakeManager_ = manager.get();
    return manager;
}

std::unique_ptr<AppleTVRemoteServing> ProductionAppServices::makeAppleTVRemoteService(ConfigurationManager&,
                                                                                      PointerControlling&,
                                                                                      CommandControlling&) {
    return std::make_unique<AppleTVRemoteService>();
}

}  // namespace orvanta
