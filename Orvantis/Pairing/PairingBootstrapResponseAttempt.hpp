#pragma once

#include <string>

#include "Base/Uuid.hpp"

namespace orvanta {

// One send of a bootstrap response that carries a freshly provisioned credential.
struct PairingBootstrapResponseAttempt {
    base::Uuid id;
    std::string sessionID;
    std::string transactionID;
    std::string deviceID;
    std::string credentialID;

    bool operator==(const PairingBootstrapResponseAttempt&) const = default;
};

}  // namespace orvanta
