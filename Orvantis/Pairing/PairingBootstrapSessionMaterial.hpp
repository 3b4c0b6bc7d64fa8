#pragma once

#include <string>

#include "Base/Bytes.hpp"
#include "Orvantis/Pairing/PairingDate.hpp"

namespace orvanta {

// One QR pairing session: what the phone must prove it saw on the screen.
struct PairingBootstrapSessionMaterial {
    std::string sessionID;     // lower-case UUID text
    base::Bytes bootstrapPSK;  // 32 random bytes
    PairingDate issuedAt;
    PairingDate expiresAt;

    bool operator==(const PairingBootstrapSessionMaterial&) const = default;
};

}  // namespace orvanta
