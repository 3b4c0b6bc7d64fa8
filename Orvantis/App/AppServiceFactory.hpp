#pragma once

#include "Platform/RemoteDesktopDevices.hpp"

#include <functional>
#include <memory>

#include "Base/Task.hpp"
#include "Orvantis/AppleTV/AppleTVRemoteServing.hpp"
#include "Orvantis/Bluetooth/BluetoothWakeManaging.hpp"
#include "Orvantis/Commands/CommandControlling.hpp"
#include "Orvantis/Core/ConfigurationManager.hpp"
#include "Orvantis/Core/PlaybackLogAccessResetter.hpp"
#include "Orvantis/KeepAwake/KeepAwakeCommandHandler.hpp"
#include "Orvantis/KeepAwake/KeepAwakeManaging.hpp"
#include "Orvantis/Pairing/PairingBootstrapSessionCoordinator.hpp"
#include "Orvantis/Pairing/PairingManager.hpp"
#include "Orvantis/Pointer/PointerControlling.hpp"
#include "Orvantis/SecureControl/CommunicationManaging.hpp"
#include "Orvantis/Voice/VoiceInputControlling.hpp"

namespace orvanta {

// Makes each long-lived service with its platform collaborators. The application hub calls each
// maker once, in its own order, and owns what it gets.
class AppServiceFactory {
public:
    virtual ~AppServiceFactory() = default;

    virtual std::unique_ptr<ConfigurationManager> makeConfigurationManager() = 0;
    virtual std::unique_ptr<PairingManager> makePairingManager() = 0;
    virtual std::unique_ptr<CommunicationManaging> makeCommunicationManager(PairingManager& pairing) = 0;
    virtual std::unique_ptr<PairingBootstrapSessionCoordinator> makePairingBootstrapSessionCoordinator(
        PairingManager& pairing, PairingServiceControlling& service) = 0;
    virtual std::unique_ptr<KeepAwakeManaging> makeKeepAwakeManager() = 0;
    virtual std::unique_ptr<CommandControlling> makeCommandController(
        std::function<base::Awaitable<bool>()> prepareKeepAwakeForSleep,
        KeepAwakeCommandHandler& keepAwake) = 0;
    virtual std::unique_ptr<PointerControlling> makePointerController() = 0;
    virtual std::unique_ptr<VoiceInputControlling> makeVoiceInputController() = 0;
    virtual std::unique_ptr<BluetoothWakeManaging> makeBluetoothWakeManager() = 0;
    virtual std::unique_ptr<AppleTVRemoteServing> makeAppleTVRemoteService(
        ConfigurationManager& configuration, PointerControlling& pointer, CommandControlling& commands) = 0;
    // The video player's play-log grant, which clearing user data resets; lives as long as the factory.
    virtual PlaybackLogAccessResetter& youkuPlaybackAccess() = 0;
    // Whether the machine's last sleep came from closing its lid.
    virtual bool lastSleepWasClamshell() = 0;
    // The desktop's lent devices where input needs the user's consent (a Wayland session); none
    // where it does not.
    virtual platform::RemoteDesktopDevices* remoteDesktopDevices() { return nullptr; }
};

}  // namespace orvanta
