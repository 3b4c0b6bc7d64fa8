#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Base/Published.hpp"
#include "Orvantis/Core/ConnectionState.hpp"
#include "Orvantis/Pairing/PairedDevice.hpp"
#include "Orvantis/Pairing/PairingCodeSession.hpp"

namespace orvanta {

// What the pairing window reads of the application hub and may ask of it. Any part may be
// absent (a hub that never started its pairing service); the window then shows what it can.
struct PairingHub {
    base::Published<bool>* isPaired = nullptr;
    base::Published<ConnectionState>* connectionState = nullptr;
    base::Published<std::optional<std::string>>* currentDeviceName = nullptr;
    base::Published<std::vector<PairedDevice>>* pairedDevices = nullptr;
    PairingCodeSession* coordinator = nullptr;
    // Forgets the phone and closes the server's connections to it.
    std::function<void(const PairedDevice&)> removePairedDevice;
};

}  // namespace orvanta
