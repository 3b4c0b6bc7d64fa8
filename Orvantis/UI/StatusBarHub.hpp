#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "Base/Published.hpp"
#include "Orvantis/Bluetooth/BluetoothWakeManaging.hpp"
#include "Orvantis/Core/ConfigurationManager.hpp"
#include "Orvantis/Core/ConnectionState.hpp"
#include "Orvantis/SecureControl/CommunicationManaging.hpp"
#include "Platform/RemoteDesktopDevices.hpp"

namespace orvanta {

// Why a reset of all pairings did not leave an empty trust store.
enum class PairingResetError { trustStoreNotCleared };
using PairingResetResult = std::expected<void, PairingResetError>;

// What the status menu reads of the application hub and may ask of it: the phone connection and
// pairing state the hub mirrors, and the services the menu's rows act on, each absent until the
// hub has created it. The menu never sees the rest of the hub.
class StatusBarHub {
public:
    virtual ~StatusBarHub() = default;

    base::Published<ConnectionState> connectionState{ConnectionState::disconnected};
    base::Published<bool> isPaired{false};
    base::Published<std::optional<std::string>> currentDeviceName;
    // Where the user's consent to remote input stands, in a session whose desktop asks for it;
    // none in one that does not.
    base::Published<std::optional<platform::RemoteInputConsent>> remoteInputConsent;

    virtual ConfigurationManager* configurationManager() const = 0;
    virtual CommunicationManaging* communicationManager() const = 0;
    virtual BluetoothWakeManaging* bluetoothWakeManager() const = 0;
    // Forgets every pairing and restarts the phone-facing services shortly after; the completion
    // learns whether the trust store ended up empty and usable.
    virtual void resetPairing(std::function<void(PairingResetResult)> completion = nullptr) = 0;
};

}  // namespace orvanta
