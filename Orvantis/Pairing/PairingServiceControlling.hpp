#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Base/Task.hpp"
#include "Orvantis/Pairing/PairingEndpoint.hpp"
#include "Orvantis/Pairing/PairingServiceReadinessError.hpp"
#include "Orvantis/Pairing/SecureControlServiceStatus.hpp"

namespace orvanta {

// What the pairing session coordinator needs of the Secure Control service. Everything runs on the
// main loop, the two hooks included.
class PairingServiceControlling {
public:
    virtual ~PairingServiceControlling() = default;

    std::function<void(const SecureControlServiceStatus&)> onPairingServiceStatusChange;
    std::function<void(const std::string& deviceID)> onPairingProvisioned;

    virtual SecureControlServiceStatus serviceStatus() const = 0;
    // Empty unless the socket is ready.
    virtual std::vector<PairingEndpoint> currentPairingEndpoints() = 0;
    virtual void setPairingAdvertisement(bool enabled, std::optional<std::string> generation) = 0;
    // Returns once a running server listens with the trust store's current identities.
    virtual base::Awaitable<void> reloadCredentials() = 0;
    virtual base::Awaitable<std::expected<void, PairingServiceReadinessError>> waitUntilReady() = 0;
};

}  // namespace orvanta
