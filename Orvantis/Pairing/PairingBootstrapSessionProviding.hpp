#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Orvantis/Pairing/PairingBootstrapError.hpp"
#include "Orvantis/Pairing/PairingBootstrapSessionMaterial.hpp"
#include "Orvantis/Pairing/PairingEndpoint.hpp"
#include "Orvantis/Pairing/PendingDeviceControlCredentialMetadata.hpp"

namespace orvanta {

enum class PairingPayloadTextError { invalidSession, encodingFailed };

// The trust store's side of a QR pairing session, as the session coordinator drives it. All calls
// and both hooks run on the main loop.
class PairingBootstrapSessionProviding {
public:
    virtual ~PairingBootstrapSessionProviding() = default;

    std::function<void(const std::string& sessionID)> onPairingBootstrapCandidateDiscarded;
    std::function<void(const std::string& deviceID)> onPairingCredentialTransactionFinalized;

    // New material; stores nothing.
    virtual std::expected<PairingBootstrapSessionMaterial, PairingBootstrapError>
    makeBootstrapSessionMaterial(PairingDate issuedAt, double lifetime) = 0;
    // Makes the material the live session; invalid material is ignored.
    virtual void activateBootstrapSession(const PairingBootstrapSessionMaterial& material) = 0;
    // The UTF-8 JSON text of the QR code for the live session.
    virtual std::expected<std::string, PairingPayloadTextError> bootstrapQRCodePayloadText(
        const PairingBootstrapSessionMaterial& material, const std::vector<PairingEndpoint>& endpoints) = 0;
    virtual void endBootstrapSession(std::string_view sessionID) = 0;
    virtual std::optional<PendingControlCredentialPhase> pendingCredentialPhase(
        std::string_view deviceID) const = 0;
    // Removes the phone's pending credential while it is still only provisioned.
    virtual void dropUnconfirmedCandidate(std::string_view deviceID) = 0;

    virtual const std::optional<PairingBootstrapSessionMaterial>& storedActiveBootstrapSession() const = 0;
    virtual const std::optional<std::string>& activeBootstrapDeviceID() const = 0;
};

}  // namespace orvanta
