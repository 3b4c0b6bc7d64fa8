#pragma once

#include "Orvantis/Adapters/PlaybackLogAccessResetter.hpp"
#include "Orvantis/AppleTV/RemoteControllerEraser.hpp"
#include "Orvantis/Bluetooth/BluetoothSettingsApplier.hpp"
#include "Orvantis/Bluetooth/UnlockPasswordEraser.hpp"
#include "Orvantis/KeepAwake/KeepAwakeSettingsResetter.hpp"
#include "Orvantis/Pairing/PairingSessionResetter.hpp"
#include "Orvantis/Pairing/PairingTrustResetter.hpp"
#include "Orvantis/SecureControl/ConnectionDisconnector.hpp"

namespace orvanta {

// The services that hold user data beyond the configuration file. They are owned elsewhere (for
// the life of the process) and created after the configuration, so they are handed over once
// wiring is done. A service still missing when user data is cleared makes the clearing fail
// rather than claim data was removed that was not.
struct UserDataServices {
    BluetoothSettingsApplier* bluetooth = nullptr;
    UnlockPasswordEraser* unlockPassword = nullptr;
    PairingSessionResetter* pairingSession = nullptr;
    ConnectionDisconnector* connections = nullptr;
    PairingTrustResetter* pairingTrust = nullptr;
    PlaybackLogAccessResetter* youkuPlaybackLog = nullptr;
    KeepAwakeSettingsResetter* keepAwake = nullptr;
    RemoteControllerEraser* remoteControllers = nullptr;
};

}  // namespace orvanta
