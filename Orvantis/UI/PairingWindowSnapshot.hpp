#pragma once

#include <optional>
#include <string>

#include "Base/Bytes.hpp"
#include "Orvantis/Pairing/PairingBootstrapSessionState.hpp"

namespace orvanta {

// Everything the pairing window draws, as one immutable value handed to the GUI thread.
struct PairingWindowSnapshot {
    PairingBootstrapSessionState session;
    std::optional<base::Bytes> qrCodePNG;  // the code to show; none while no code can be scanned
    int remainingSeconds = 0;
    std::string statusTitle;    // one line on where the session stands
    std::string countdownText;  // empty when no session is counting down

    bool operator==(const PairingWindowSnapshot&) const = default;
};

}  // namespace orvanta
