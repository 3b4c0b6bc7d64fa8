#include "Orvantis/App/ProductionAppServices.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include "Orvantis/AppleTV/AppleTVRemoteService.hpp"
#include "Orvantis/Bluetooth/BluetoothWakeManager.hpp"
#include "Orvantis/Commands/CommandController.hpp"
#include "Orvantis/Core/AppSupportDirectory.hpp"
#include "Orvantis/KeepAwake/KeepAwakeManager.hpp"
#include "Orvantis/Pairing/BackgroundPairingQRCodeRenderer.hpp"
#include "Orvantis/Pairing/DeviceControlCredentialStore.hpp"
#include "Orvantis/Pointer/AsioPointerUDPRealtimeReceiver.hpp"
#include "Orvantis/Pointer/PointerController.hpp"
#include "Orvantis/Pointer/PointerRealtimeDatagram.hpp"
#include "Orvantis/SecureControl/CommunicationManagerAdapter.hpp"
#include "Orvantis/Voice/VoiceInputSessionController.hpp"
#include "Platform/Linux/AutostartLoginItemService.hpp"
#include "Platform/Linux/AvahiBonjourPublisher.hpp"
#include "Platform/Linux/FileKeychain.hpp"
#include "Platform/Linux/LinuxNetworkInterfaces.hpp"
#include "Platform/Linux/LinuxPermissions.hpp"
#include "Platform/Linux/LinuxSecureTransport.hpp"
#include "Platform/Linux/LogindSystemSleepMonitor.hpp"
#include "Platform/Linux/PollingNetworkPathMonitor.hpp"
#include "Platform/Simulated/InMemoryBonjourPublisher.hpp"

namespace orvanta {

ProductionAppServices::ProductionAppServices(base::MainLoop& loop, const platform::Environment& environment)
    : loop_(loop),
      environment_(environment),
      timeSource_(loop),
      paths_(platform::Paths::fromEnvironment(environment)),
      loopbackOnly_(environment.get(loopbackOnlyVariable) == "1"),
      defaults_(platform::UserDefaults::file(paths_.userDefaults)),
      keychain_(std::make_shared<platform::FileKeychain>(paths_.keychain)),
      loginItems_(std::make_unique<platform::AutostartLoginItemService>(paths_.configuration)),
      transport_(std::make_unique<platform::LinuxSecureTransport>(
          loopbackOnly_ ? boost::asio::ip::address(boost::asio::ip::address_v4::loopback())
                        : boost::asio::ip::address(boost::asio::ip::address_v6::any()))),
      networkInterfaces_(std::make_unique<platform::LinuxNetworkInterfaces>()),
      permissions_(std::make_unique<platform::LinuxPermissions>()),
      sleepMonitor_(std::make_unique<platform::LogindSystemSleepMonitor>()),
      youkuPlaybackAccess_(defaults_) {
    if (loopbackOnly_) {
        bonjour_ = std::make_unique<platform::InMemoryBonjourPublisher>();
    } else {
        bonjour_ = std::make_unique<platform::AvahiBonjourPublisher>();
    }
}

ProductionAppServices::~ProductionAppServices() = default;

std::unique_ptr<ConfigurationManager> ProductionAppServices::makeConfigurationManager() {
    ConfigurationManager::Options options;
    options.applicationSupport = paths_.applicationSupport;
    options.bundleIdentifier = std::string(defaultBundleIdentifier);
    options.legacyAgentHomes = {paths_.home};
    return std::make_unique<ConfigurationManager>(*loginItems_, std::move(options));
}

std::unique_ptr<PairingManager> ProductionAppServices::makePairingManager() {
    auto credentials = std::make_shared<DeviceControlCredentialStore>(keychain_, environment_);
    return std::make_unique<PairingManager>(
        defaults_, std::move(credentials),
        LegacyTransportIdentity(
            keychain_, appSupportDirectory(std::string(defaultBundleIdentifier), paths_.applicationSupport)),
        timeSource_, environment_);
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
        }));
}

std::unique_ptr<PairingBootstrapSessionCoordinator>
ProductionAppServices::makePairingBootstrapSessionCoordinator(PairingManager& pairing,
                                                              PairingServiceControlling& service) {
    return std::make_unique<PairingBootstrapSessionCoordinator>(
        pairing, service, timeSource_, std::make_unique<BackgroundPairingQRCodeRenderer>(loop_));
}

std::unique_ptr<KeepAwakeManaging> ProductionAppServices::makeKeepAwakeManager() {
    return std::make_unique<KeepAwakeManager>(defaults_);
}

std::unique_ptr<CommandControlling> ProductionAppServices::makeCommandController(
    std::function<base::Awaitable<bool>()> prepareKeepAwakeForSleep, KeepAwakeCommandHandler& keepAwake) {
    return std::make_unique<CommandController>(std::move(prepareKeepAwakeForSleep), keepAwake, timeSource_);
}

std::unique_ptr<PointerControlling> ProductionAppServices::makePointerController() {
    if (!pointerDesktop_) pointerDesktop_ = std::make_unique<PointerDesktop>(loop_, environment_, *defaults_);
    return pointerDesktop_->makeController(timeSource_);
}

std::unique_ptr<VoiceInputControlling> ProductionAppServices::makeVoiceInputController() {
    return std::make_unique<VoiceInputSessionController>();
}

std::unique_ptr<BluetoothWakeManaging> ProductionAppServices::makeBluetoothWakeManager() {
    return std::make_unique<BluetoothWakeManager>();
}

std::unique_ptr<AppleTVRemoteServing> ProductionAppServices::makeAppleTVRemoteService(ConfigurationManager&,
                                                                                      PointerControlling&,
                                                                                      CommandControlling&) {
    return std::make_unique<AppleTVRemoteService>();
}

}  // namespace orvanta
