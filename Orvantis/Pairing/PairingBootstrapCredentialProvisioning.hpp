#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "Orvantis/Pairing/PairingBootstrapError.hpp"
#include "Orvantis/Pairing/PairingBootstrapResponseAttempt.hpp"
#include "Orvantis/Pairing/PairingBootstrapSessionMaterial.hpp"
#include "Orvantis/Pairing/ProvisionedControlCredential.hpp"

namespace orvanta {

// What the server needs of the trust store to run the bootstrap stage of pairing: the live QR
// session, issuing a pending credential and admitting the response that carries it. Every call
// is made on the main loop.
class PairingBootstrapCredentialProvisioning {
public:
    virtual ~PairingBootstrapCredentialProvisioning() = default;

    // The Mac's own device identifier (lower-case UUID text), sent as `macDeviceID`.
    virtual const std::string& deviceUUID() const = 0;
    // The session material while its deadline lies ahead; none outside a pairing window.
    virtual std::optional<PairingBootstrapSessionMaterial> activeBootstrapSessionMaterial() const = 0;

    // Issues (or re-issues, for the same transaction) a pending credential for the phone.
    virtual std::expected<ProvisionedControlCredential, PairingBootstrapError> provisionControlCredential(
        std::string_view transactionID, std::string_view sessionID, std::string_view deviceID,
        std::string_view deviceName, const std::optional<std::string>& deviceAlias) = 0;
    // Admits one send of the bootstrap response; the server sends only on true.
    virtual bool beginBootstrapResponseAttempt(const PairingBootstrapResponseAttempt& attempt) = 0;
    // Ends a send; true when the server is to report the phone as provisioned.
    virtual bool finishBootstrapResponseAttempt(const PairingBootstrapResponseAttempt& attempt,
                                                bool delivered) = 0;
};

}  // namespace orvanta
