#pragma once

#include "Orvantis/Core/BluetoothSettingsApplier.hpp"
#include "Orvantis/Core/ConnectionDisconnector.hpp"
#include "Orvantis/Core/KeepAwakeSettingsResetter.hpp"
#include "Orvantis/Core/PairingSessionResetter.hpp"
#include "Orvantis/Core/PairingTrustResetter.hpp"
#include "Orvantis/Core/PlaybackLogAccessResetter.hpp"
#include "Orvantis/Core/RemoteControllerEraser.hpp"
#include "Orvantis/Core/UnlockPasswordEraser.hpp"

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
