#include "Orvantis/App/ProductionAppServices.hpp"

#include <pwd.h>
#include <unistd.h>
#include <span>
#include <sstream>
#include <thread>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include "Base/BackgroundQueue.hpp"
#include "Base/Log.hpp"
#include "Orvantis/Adapters/DouyinWebApplications.hpp"
#include "Orvantis/Adapters/TencentJournalSegment.hpp"
#include "Orvantis/Adapters/TencentMediaClientAssembly.hpp"
#include "Orvantis/Adapters/YoukuAccessibilityClient.hpp"
#include "Orvantis/Adapters/YoukuWebSettings.hpp"
#include "Orvantis/App/HelperPrograms.hpp"
#include "Orvantis/App/OrderlyExit.hpp"
#include "Orvantis/AppleTV/AppleTVRemoteService.hpp"
#include "Orvantis/AppleTV/AppleTVSystemActions.hpp"
#include "Orvantis/AppleTV/NativeAppleTVSystemActionDriver.hpp"
#include "Orvantis/Bluetooth/BluetoothWakeManager.hpp"
#include "Orvantis/Bluetooth/SystemSessionProximityMedia.hpp"
#include "Orvantis/Commands/CommandController.hpp"
#include "Orvantis/Commands/CommandControllerRemoteHandling.hpp"
#include "Orvantis/Core/AppSupportDirectory.hpp"
#include "Orvantis/Core/InstalledProgram.hpp"
#include "Orvantis/KeepAwake/KeepAwakeManager.hpp"
#include "Orvantis/KeepAwake/LogindKeepAwakeAssertion.hpp"
#include "Orvantis/KeepAwake/NativeKeepAwakeDisplaySession.hpp"
#include "Orvantis/KeepAwake/NativeKeepAwakeService.hpp"
#include "Orvantis/KeepAwake/ScreenSaverKeepAwakeAssertion.hpp"
#include "Orvantis/Media/MediaImageEncoding.hpp"
#include "Orvantis/Media/MediaSessionCommands.hpp"
#include "Orvantis/Media/RunningProcessIdentifiers.hpp"
#include "Orvantis/Pairing/BackgroundPairingQRCodeRenderer.hpp"
#include "Orvantis/Pairing/CachedControlKeyStore.hpp"
#include "Orvantis/Pairing/DeviceControlCredentialStore.hpp"
#include "Orvantis/Pointer/AsioPointerUDPRealtimeReceiver.hpp"
#include "Orvantis/Pointer/PointerController.hpp"
#include "Orvantis/Pointer/PointerRealtimeDatagram.hpp"
#include "Orvantis/SecureControl/CommunicationManagerAdapter.hpp"
#include "Orvantis/Voice/AccessibilityVoiceTextInputSink.hpp"
#include "Orvantis/Voice/VoiceInputSessionController.hpp"
#include "Platform/Linux/AsioStreamTransport.hpp"
#include "Platform/Linux/AtspiAccessibilityTree.hpp"
#include "Platform/Linux/AtspiAccessibleText.hpp"
#include "Platform/Linux/AtspiApplicationWindows.hpp"
#include "Platform/Linux/AtspiLockScreenField.hpp"
#include "Platform/Linux/AutostartLoginItemService.hpp"
#include "Platform/Linux/AvahiBonjourPublisher.hpp"
#include "Platform/Linux/BeastHttpsClient.hpp"
#include "Platform/Linux/BluezBluetoothRadio.hpp"
#include "Platform/Linux/DbusApplicationUrlDelivery.hpp"
#include "Platform/Linux/DesktopAccessibilitySettings.hpp"
#include "Platform/Linux/DesktopKeychain.hpp"
#include "Platform/Linux/EwmhWindowSystem.hpp"
#include "Platform/Linux/FileKeychain.hpp"
#include "Platform/Linux/LibsecretSecretStore.hpp"
#include "Platform/Linux/LinuxDesktopAccess.hpp"
#include "Platform/Linux/LinuxLockScreen.hpp"
#include "Platform/Linux/LinuxNetworkInterfaces.hpp"
#include "Platform/Linux/LinuxPermissions.hpp"
#include "Platform/Linux/LinuxSecureTransport.hpp"
#include "Platform/Linux/LogindDisplaySessionMonitor.hpp"
#include "Platform/Linux/LogindSessionControl.hpp"
#include "Platform/Linux/LogindSystemSleepMonitor.hpp"
#include "Platform/Linux/MachineInfoComputerName.hpp"
#include "Platform/Linux/MprisDesktopApplications.hpp"
#include "Platform/Linux/NetlinkNetworkPathMonitor.hpp"
#include "Platform/Linux/PortalKeyEventPoster.hpp"
#include "Platform/Linux/PosixBoundedProcessRunner.hpp"
#include "Platform/Linux/PulseAudioProperties.hpp"
#include "Platform/Linux/SystemdDaemonRegistration.hpp"
#include "Platform/Linux/UnixDaemonConnector.hpp"
#include "Platform/Linux/UnixPeerProcess.hpp"
#include "Platform/Linux/WindowedDesktopApplications.hpp"
#include "Platform/Linux/XDesktopScreen.hpp"
#include "Platform/Linux/XTestKeyEventPoster.hpp"
#include "Platform/Linux/XTestTextTyping.hpp"
#include "Platform/Linux/XdgUrlOpener.hpp"
#include "Platform/Simulated/InMemoryBonjourPublisher.hpp"
#include "Platform/Simulated/MemorySecretStore.hpp"
#include "Sentrel/KeepAwakeXPCProtocol.hpp"
#include "Tarnwick/AppleTVRemoteServer.hpp"

namespace orvanta {
namespace {

std::filesystem::path helperProgram(std::string_view name) {
    return HelperPrograms::ofRunningProgram().path(name);
}

// The login item names the installed program when this is it, and takes over an entry whose
// program was removed.
std::unique_ptr<platform::LoginItemService> autostartEntry(const std::filesystem::path& configuration) {
    auto entry = std::make_unique<platform::AutostartLoginItemService>(
        configuration, runsInstalledProgram() ? std::optional(installedProgramPath()) : std::nullopt);
    entry->replaceEntryOfMissingProgram();
    return entry;
}

// The now-playing adapter and the fallback player's tool are our own helpers next to the program.
// No fallback player exists here: its tool reports it as not running.
MediaController::Setup nowPlayingSetup() {
    auto adapter = helperProgram("orvanta-nowplaying-adapter");
    auto properties = helperProgram("orvanta-nowplaying-adapter.json");
    std::error_code error;
    return MediaController::Setup{
        .adapter = {.script = std::filesystem::exists(adapter, error) ? std::optional(adapter) : std::nullopt,
                    .framework = std::filesystem::exists(properties, error) ? std::optional(properties)
                                                                            : std::nullopt},
        .musicTool = helperProgram("orvanta-music-nowplaying"),
        .isMusicRunning = [] { return false; },
        // Artwork reaches the phone as a small upright JPEG, whatever the player offered.
        .encodeArtwork = [](std::string_view image) -> std::optional<std::string> {
            const auto jpeg = normalizeArtworkData(
                std::span(reinterpret_cast<const std::uint8_t*>(image.data()), image.size()));
            if (!jpeg) return std::nullopt;
            return std::string(jpeg->begin(), jpeg->end());
        },
        .readQueue = std::make_shared<base::ThreadPoolQueue>(1),
        .sendQueue = std::make_shared<base::ThreadPoolQueue>(2),
    };
}

// The login name the unlock password is stored under.
std::string loginName(const platform::Environment& environment) {
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_name) return entry->pw_name;
    return environment.get("USER").value_or("");
}

}  // namespace

ProductionAppServices::ProductionAppServices(base::MainLoop& loop, const platform::Environment& environment,
                                             platform::ApplicationActivation* activation)
    : loop_(loop),
      environment_(environment),
      activation_(activation),
      timeSource_(loop),
      paths_(platform::Paths::fromEnvironment(environment)),
      loopbackOnly_(environment.get(loopbackOnlyVariable) == "1"),
      sessionType_(platform::detectDesktopSessionType(environment)),
      remoteDesktop_(makeRemoteDesktop()),
      computerName_(std::make_shared<platform::MachineInfoComputerName>()),
      defaults_(platform::UserDefaults::file(paths_.userDefaults)),
      loginItems_(autostartEntry(paths_.configuration)),
      // Phones' connections live on the main loop once proven, where their commands are handled.
      transport_(std::make_unique<platform::LinuxSecureTransport>(
          loopbackOnly_ ? boost::asio::ip::make_address(loopbackHost)
                        : boost::asio::ip::address(boost::asio::ip::address_v6::any()),
          &loop.context())),
      networkInterfaces_(std::make_unique<platform::LinuxNetworkInterfaces>()),
      permissions_(makePermissions()),
      sleepMonitor_(std::make_unique<platform::LogindSystemSleepMonitor>()),
      youkuPlaybackAccess_(defaults_),
      processRunner_(std::make_unique<platform::PosixBoundedProcessRunner>()),
      audio_(std::make_unique<platform::PulseAudioProperties>()),
      keys_(makeKeys()),
      systemKeys_(makeSystemKeys()),
      session_(std::make_unique<platform::LogindSessionControl>(platform::LogindSessionControl::Options{
          .sessionId = environment.get("XDG_SESSION_ID").value_or("auto")})),
      urlOpener_(std::make_unique<platform::XdgUrlOpener>()),
      permissionHelper_(std::make_unique<PermissionHelper>(*permissions_)),
      bluetoothWake_(std::make_unique<ConfiguredBluetoothWake>([this] { return bluetoothWakeManager_; },
                                                               [this] { return configurationManager_; })),
      desktopAccess_(std::make_shared<platform::LinuxDesktopAccess>()),
      accessibilitySettings_(std::make_shared<platform::DesktopAccessibilitySettings>(
          platform::DesktopAccessibilitySettings::Options{
              .desktops = environment.get("XDG_CURRENT_DESKTOP").value_or(""),
              .searchPath = environment.get("PATH").value_or("/usr/local/bin:/usr/bin:/bin")})),
      desktopProbes_(std::make_unique<base::ThreadPoolQueue>(1)) {
    if (loopbackOnly_) {
        bonjour_ = std::make_unique<platform::InMemoryBonjourPublisher>(computerName_);
    } else {
        bonjour_ = std::make_unique<platform::AvahiBonjourPublisher>(computerName_);
    }
}

// The TV-remote host runs on a loop of its own, so that its keychain writes and the companion
// cryptography never hold up the main loop.
struct ProductionAppServices::RemoteHostRuntime {
    explicit RemoteHostRuntime(bool loopbackOnly)
        : clock(loop),
          transport(std::make_shared<platform::AsioStreamTransport>(
              loop.executor(), loopbackOnly ? boost::asio::ip::make_address(loopbackHost)
                                            : boost::asio::ip::address(boost::asio::ip::address_v6::any()))),
          thread([this] { loop.run(); }) {}
    ~RemoteHostRuntime() {
        // Runs after every release of a host posted before it.
        loop.post([this] { loop.stop(); });
        thread.join();
    }

    // The host signs and hashes on its thread: main returns only once the runtime is gone.
    OrderlyExit::Hold hold;
    base::MainLoop loop;
    base::SystemControlTimeSource clock;
    std::shared_ptr<platform::AsioStreamTransport> transport;
    std::unique_ptr<CommandControllerRemoteHandling> commands;
    std::unique_ptr<PointerControllerRemoteDriving> pointer;
    std::thread thread;
};

ProductionAppServices::~ProductionAppServices() = default;

std::shared_ptr<platform::Keychain> ProductionAppServices::keychain() {
    // A trial run keeps its keys in its own temporary files, never in the user's keyring.
    if (!keychain_) {
        keychain_ = loopbackOnly_ ? std::make_shared<platform::FileKeychain>(paths_.keychain)
                                  : platform::openDesktopKeychain(paths_.keychain);
    }
    return keychain_;
}

std::function<std::string(std::string_view)> ProductionAppServices::interfaceText() const {
    return [this](std::string_view key) {
        return localization_ ? localization_->localizedBundle().text(key) : std::string(key);
    };
}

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
        std::make_shared<DeviceControlCredentialStore>(keychain(), environment_));
    auto pairing = std::make_unique<PairingManager>(
        defaults_, std::move(credentials),
        LegacyTransportIdentity(
            keychain(), appSupportDirectory(std::string(defaultBundleIdentifier), paths_.applicationSupport)),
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
            .pathMonitor = std::make_unique<platform::NetlinkNetworkPathMonitor>(),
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

std::unique_ptr<KeepAwakeManaging> ProductionAppServices::makeKeepAwakeManager() {
    auto service = std::make_shared<NativeKeepAwakeService>(
        timeSource_, std::make_shared<platform::SystemdDaemonRegistration>(loop_),
        std::make_shared<platform::UnixDaemonConnector>(
            loop_, std::filesystem::path(sentrel::defaultKeepAwakeSocketPath)),
        std::string(sentrel::keepAwakeHelperBuild), [] { return runsInstalledProgram(); },
        // Started as the installed program (learnt now, while its file is still the one running),
        // this process later runs a file an upgrade replaced.
        [installed = runsInstalledProgram()] {
            return installed && !platform::runsExecutable(::getpid(), installedProgramPath());
        });
    auto session = std::make_shared<platform::LogindDisplaySessionMonitor>(
        platform::LogindDisplaySessionMonitor::Options{
            .sessionId = environment_.get("XDG_SESSION_ID").value_or("auto")});
    return std::make_unique<KeepAwakeManager>(
        defaults_, timeSource_,
        KeepAwakeManager::Collaborators{
            .service = std::move(service),
            .idleSleep = std::make_shared<LogindKeepAwakeAssertion>(loop_),
            .displaySleep = std::make_shared<ScreenSaverKeepAwakeAssertion>(loop_),
            .displaySession =
                std::make_shared<NativeKeepAwakeDisplaySession>(loop_.executor(), std::move(session)),
            .activation = activation_});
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
                    .workers = std::make_shared<base::ThreadPoolQueue>(2),
                    .audioQueue = std::make_shared<base::ThreadPoolQueue>(1),
                    .remoteAudioQueue = std::make_shared<base::ThreadPoolQueue>(1),
                    .audioFallback =
                        platform::BoundedProcessRequest{
                            .executable = audioHelper.empty() ? std::string() : audioHelper.string(),
                            .timeout = SystemController::audioFallbackTimeout,
                            .stdoutLimit = SystemController::toolStdoutLimit,
                            .stderrLimit = SystemController::toolStderrLimit,
                        },
                    .urlOpener = urlOpener_.get(),
                },
            .media = CommandController::Collaborators::Media{
                .runner = *processRunner_,
                .nowPlaying = nowPlayingSetup(),
                // Desktop entries are read from the files alone; the session bus is not asked.
                .runningProcesses =
                    [entries = std::make_shared<platform::MprisDesktopApplications>(
                         platform::MprisDesktopApplications::Options{})](std::string_view bundleIdentifier) {
                        return runningProcessIdentifiers(bundleIdentifier, *entries);
                    },
                .systemKeys = *systemKeys_,
                .makeMediaSessions =
                    [this](MediaSessionServices services) { return makeMediaCommands(services); },
            },
            .bluetoothWake = *bluetoothWake_,
            .makeAppleTVSystemActions =
                [this](SystemAudioKeyEvents& keys) -> std::unique_ptr<AppleTVSystemActing> {
                // The screen of $DISPLAY, reached from a thread of its own.
                auto screen = std::make_shared<platform::XDesktopScreen>(platform::XDesktopScreen::Options{});
                return std::make_unique<AppleTVSystemActions>(
                    timeSource_, keys,
                    std::make_shared<NativeAppleTVSystemActionDriver>(loop_, std::move(screen)));
            },
            .localized = interfaceText(),
        });
}

std::shared_ptr<MediaCommandHandling> ProductionAppServices::makeMediaCommands(
    MediaSessionServices services) {
    // The players come from the user's session bus and the windows from $DISPLAY.
    mprisApplications_ =
        std::make_unique<platform::MprisDesktopApplications>(platform::MprisDesktopApplications::Options{});
    // The short-video player's page is read over the accessibility bus; it also finds the player
    // where it runs as a page in a browser window. The hosts are a setting so that a stand-in page
    // on this computer can take the player's place.
    mediaAccessibility_ =
        std::make_unique<platform::AtspiAccessibilityTree>(platform::AtspiAccessibilityTree::Options{});
    DouyinPageHosts douyinHosts;
    if (const auto hosts = environment_.get("ORVANTA_DOUYIN_HOSTS"); hosts && !hosts->empty()) {
        douyinHosts.hosts.clear();
        std::string host;
        for (std::istringstream list(*hosts); std::getline(list, host, ',');) {
            if (!host.empty()) douyinHosts.hosts.push_back(host);
        }
        douyinHosts.allowLoopbackStandIn = true;
    }
    // The video player's pages in a browser, and the host its episode links name: its own, or a
    // stand-in page's on this computer.
    const auto youkuWeb = YoukuWebSettings::fromSettings(environment_.get("ORVANTA_YOUKU_HOSTS"),
                                                         environment_.get("ORVANTA_YOUKU_VIDEO_HOST"));
    mediaWindows_ = std::make_unique<platform::EwmhWindowSystem>();
    // A player without a presence on the session bus is found by its windows or its accessibility
    // registration and named by its process's desktop entry.
    const auto processStart = [mpris = mprisApplications_.get()](std::int32_t pid) {
        return mpris->processStart(pid);
    };
    windowedApplications_ = std::make_unique<platform::WindowedDesktopApplications>(
        *mprisApplications_, *mediaWindows_, *mediaAccessibility_, platform::ProcessDesktopEntries::Options{},
        processStart);
    auto webApplications = std::make_unique<DouyinWebApplications>(
        *windowedApplications_, *mediaAccessibility_, douyinHosts, processStart,
        std::vector<DouyinWebApplications::WebPlayer>{youkuWeb.webPlayer()});
    // The switch lives on the main loop; the listing runs on the media queue.
    webApplications->turnAccessibilityOnWhile([this] {
        return base::askOnMainLoop(loop_, [this] {
            return configurationManager_ && configurationManager_->configuration.get().remoteControlEnabled;
        });
    });
    mediaApplications_ = std::move(webApplications);
    mediaQueue_ = std::make_unique<base::ThreadPoolQueue>(1);
    mediaKeyQueue_ = std::make_unique<base::ThreadPoolQueue>(1);
    // The system session goes through command execution's own now-playing controller and key hold.
    return MediaSessionCommands::make(
        services,
        MediaSessionCommands::Desktop{
            .clock = timeSource_,
            .applications = *mediaApplications_,
            .windows = *mediaWindows_,
            .permissions = *permissions_,
            .queue = *mediaQueue_,
            .keyQueue = *mediaKeyQueue_,
            .configurationRemoteControlEnabled =
                [this] {
                    return configurationManager_ &&
                           configurationManager_->configuration.get().remoteControlEnabled;
                },
            .makeTencent = [this]() -> std::unique_ptr<TencentMediaControl> { return makeTencentClient(); },
            .accessibility = mediaAccessibility_.get(),
            .keys = keys_.get(),
            .douyinHosts = douyinHosts,
            .youkuAccess = &youkuPlaybackAccess_,
            .youkuVideoHost = youkuWeb.videoHost,
            // Icons encode on a few workers of their own, each version once, kept between runs
            // in the user's cache folder.
            .iconEncoder = std::make_shared<AppIconEncoder>(AppIconEncoder::Options{
                .loop = loop_,
                .workers = std::make_shared<base::ThreadPoolQueue>(AppIconEncoder::defaultWorkerCount()),
                .parallel = true,
                .ownWorkers = true,
                .disk = AppIconDiskCache(paths_.cache / "icons"),
            }),
        });
}

std::unique_ptr<TencentMediaControl> ProductionAppServices::makeTencentClient() {
    tencentDelivery_ = std::make_unique<platform::DbusApplicationUrlDelivery>(
        platform::DbusApplicationUrlDelivery::Options{}, *processRunner_);
    tencentHttps_ =
        std::make_unique<platform::BeastHttpsClient>(loop_.context(), platform::BeastHttpsClient::Options{});
    // The page service's addresses and the player's log folder are settings; without the
    // addresses no episode list is fetched and next/previous are not offered.
    TencentPageServiceOrigins origins{defaults_->string("tencent.pageServiceOrigin").value_or(""),
                                      defaults_->string("tencent.webOrigin").value_or("")};
    auto logFolder = defaults_->string("tencent.logFolder");
    return makeDefaultTencentMediaClient(TencentMediaClientParts{
        .loop = loop_,
        .applications = *mediaApplications_,
        .delivery = *tencentDelivery_,
        .windows = std::make_shared<platform::AtspiApplicationWindows>(
            std::make_shared<platform::AtspiAccessibleText>()),
        .https = *tencentHttps_,
        .origins = std::move(origins),
        .logFolder = logFolder ? std::filesystem::path(*logFolder) : defaultTencentLogFolder(),
        .now = [this] { return timeSource_.wallTime(); },
        .remoteControlEnabled =
            [this] {
                return configurationManager_ &&
                       configurationManager_->configuration.get().remoteControlEnabled;
            },
    });
}

std::unique_ptr<PointerControlling> ProductionAppServices::makePointerController() {
    if (!pointerDesktop_)
        pointerDesktop_ =
            std::make_unique<PointerDesktop>(loop_, environment_, *defaults_, remoteDesktop_.get());
    return pointerDesktop_->makeController(timeSource_);
}

std::unique_ptr<VoiceInputControlling> ProductionAppServices::makeVoiceInputController() {
    // The accessibility bus and the display come from the session's environment.
    accessibilityText_ = std::make_unique<platform::AtspiAccessibleText>();
    // Typing by key is the fallback where a field cannot be set; in a Wayland session it goes by the
    // desktop's keyboard, and a character without a key there is refused rather than guessed.
    if (remoteDesktop_) {
        textTyping_ = std::make_unique<platform::PortalKeyEventPoster>(*remoteDesktop_, waylandLayout());
    } else {
        textTyping_ = std::make_unique<platform::XTestTextTyping>();
    }
    // Every accessibility question of voice input waits on this one thread, never on the loop.
    accessibilityWorker_ = std::make_unique<base::WorkerThread>();
    return std::make_unique<VoiceInputSessionController>(
        timeSource_, std::make_unique<AccessibilityVoiceTextInputSink>(*accessibilityText_, *textTyping_,
                                                                       timeSource_, *accessibilityWorker_));
}

std::shared_ptr<platform::SecretStore> ProductionAppServices::bluetoothSecretStore() const {
    // A trial run keeps the unlock password in memory only, never in the user's keyring.
    if (loopbackOnly_) return std::make_shared<platform::MemorySecretStore>();
    return std::make_shared<platform::LibsecretSecretStore>();
}

std::unique_ptr<BluetoothWakeManaging> ProductionAppServices::makeBluetoothWakeManager() {
    bluetoothRadio_ =
        std::make_unique<platform::BluezBluetoothRadio>(loop_, platform::BluezBluetoothRadio::Options{});
    // The lock screen is watched only while the proximity feature is on (see below).
    // In a Wayland session the password goes only through the desktop's keyboard, and only while
    // the lock screen's password field has the focus (asked of the accessibility bus each time).
    std::function<bool()> passwordFieldFocused;
    if (remoteDesktop_) {
        auto field =
            std::make_shared<platform::AtspiLockScreenField>(platform::AtspiLockScreenField::Options{});
        passwordFieldFocused = [field] { return field->passwordFieldFocused(); };
    }
    auto lockScreen = std::make_unique<platform::LinuxLockScreen>(
        platform::LinuxLockScreen::Options{.sessionId = environment_.get("XDG_SESSION_ID").value_or("auto"),
                                           .following = false,
                                           .waylandKeyboard = remoteDesktop_.get(),
                                           .waylandLayout = remoteDesktop_ ? waylandLayout() : nullptr,
                                           .passwordFieldFocused = std::move(passwordFieldFocused)});
    auto* followedScreen = lockScreen.get();
    lockScreen_ = std::move(lockScreen);
    systemControl_ = std::make_unique<SystemControl>(SystemControl::Collaborators{
        .loop = loop_,
        .screen = *lockScreen_,
        .runner = *processRunner_,
        // Every key, pointer move and fresh lock reading of the proximity feature runs on this
        // one thread, off the main loop; so do the session lock and the display-sleep tool.
        .worker = std::make_shared<base::WorkerThread>(),
        // The display-sleep fallback of locking, bounded like every tool the application runs.
        .displaySleep = {.executable = "/usr/bin/xset",
                         .arguments = {"dpms", "force", "off"},
                         .timeout = SystemControl::displaySleepTimeout,
                         .stdoutLimit = SystemController::toolStdoutLimit,
                         .stderrLimit = SystemController::toolStderrLimit},
    });
    // The system media client is not wired here yet: proximity pauses nothing until it is.
    proximityMedia_ = std::make_unique<SystemSessionProximityMedia>(
        MediaController::make(timeSource_, *processRunner_, nowPlayingSetup()));
    auto manager = std::make_unique<BluetoothWakeManager>(BluetoothWakeManager::Collaborators{
        .clock = timeSource_,
        .radio = *bluetoothRadio_,
        .system = *systemControl_,
        .passwordManager = std::make_unique<PasswordManager>(PasswordManager::Collaborators{
            .loop = loop_,
            .store = bluetoothSecretStore(),
            .keychainQueue = std::make_shared<base::ThreadPoolQueue>(1),
            .environment = environment_,
            .account = loginName(environment_),
        }),
        .media = *proximityMedia_,
        .sleepMonitor = sleepMonitor_.get(),
    });
    bluetoothWakeManager_ = manager.get();
    lockScreenFollowing_ = manager->observeEnabled(
        loop_.executor(), [followedScreen](const bool& enabled) { followedScreen->setFollowing(enabled); });
    return manager;
}

std::unique_ptr<AppleTVRemoteServing> ProductionAppServices::makeAppleTVRemoteService(
    ConfigurationManager& configuration, PointerControlling& pointer, CommandControlling& commands) {
    auto* pointerController = dynamic_cast<PointerController*>(&pointer);
    auto* commandController = dynamic_cast<CommandController*>(&commands);
    if (!pointerController || !commandController) return std::make_unique<UnavailableAppleTVRemoteService>();
    // A host released last on the runtime's own thread must not end the runtime from inside its
    // loop: another thread waits for the loop to stop and then ends it, and main joins that one.
    remoteHost_ = std::shared_ptr<RemoteHostRuntime>(
        new RemoteHostRuntime(loopbackOnly_), [](RemoteHostRuntime* runtime) {
            if (runtime->thread.get_id() == std::this_thread::get_id()) {
                OrderlyExit::runBeforeReturn([runtime] { delete runtime; });
            } else {
                delete runtime;
            }
        });
    remoteHost_->commands = std::make_unique<CommandControllerRemoteHandling>(*commandController);
    remoteHost_->pointer = std::make_unique<PointerControllerRemoteDriving>(*pointerController);
    // One trust item per instance, so that two instances never share their paired phones.
    std::string keychainService = std::string(defaultBundleIdentifier) + ".appletv-remote.v1";
    if (auto instance = environment_.get("ORVANTA_INSTANCE")) keychainService += "." + *instance;
    std::shared_ptr<platform::BonjourPublisher> publisher(bonjour_.get(), [](platform::BonjourPublisher*) {});
    auto& host = *remoteHost_;
    std::weak_ptr<RemoteHostRuntime> runtime = remoteHost_;
    auto makeServer = [runtime, publisher, keychain = keychain(), keychainService] {
        auto host = runtime.lock();
        return std::static_pointer_cast<tarnwick::AppleTVRemoteServing>(tarnwick::AppleTVRemoteServer::make(
            {host->clock, std::make_shared<tarnwick::KeychainRemoteTrustStore>(keychain, keychainService),
             host->transport, publisher, host}));
    };
    return std::make_unique<AppleTVRemoteService>(AppleTVRemoteService::Collaborators{
        .clock = timeSource_,
        .configuration = configuration,
        .pointer = *host.pointer,
        .commands = *host.commands,
        // In a Wayland session the remote's first input asks the desktop; the remote is held back
        // only once the user said no or the desktop ended the session.
        .hasPermission =
            [permissions = permissions_.get(), devices = remoteDesktop_.get()] {
                if (devices) {
                    const auto consent = devices->consent();
                    return consent == platform::RemoteInputConsent::notAsked ||
                           consent == platform::RemoteInputConsent::asking ||
                           consent == platform::RemoteInputConsent::allowed;
                }
                return permissions->isAccessibilityTrusted() && permissions->canPostEvents();
            },
        .makeServer = std::move(makeServer),
        // A run that serves on loopback only has loopback for its network.
        .pathMonitor = std::make_unique<platform::NetlinkNetworkPathMonitor>(
            platform::NetlinkNetworkPathMonitor::Options{.includeLoopback = loopbackOnly_}),
        .monitorsEnvironment = true,
        // Set by the application once its windows can show the PIN; until then a phone's
        // request is turned down.
        .presentPairing = {},
        .advertisedName = tarnwick::makeAdvertisedName(computerName_->localizedName().value_or("Mac")),
        .localized = interfaceText(),
    });
}

}  // namespace orvanta
