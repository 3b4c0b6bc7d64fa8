#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Bytes.hpp"
#include "Orvantis/Pairing/ControlTLSCredential.hpp"
#include "Orvantis/Pairing/PairingBootstrapCredentialProvisioning.hpp"
#include "Orvantis/Pairing/PairingCredentialTransactionOutcome.hpp"
#include "Orvantis/Pairing/PairingCredentialTransactionRequest.hpp"

namespace orvanta {

// Everything the server knows about keys comes through here: it keeps none of its own. Every
// call is made on the main loop; device identifiers are compared in canonical form.
class SecureControlCredentialProviding : public PairingBootstrapCredentialProvisioning {
public:
    // The identities the TLS listener accepts: the live bootstrap session first, then committed
    // and pending control credentials.
    virtual std::vector<ControlTLSCredential> secureControlTLSIdentities() = 0;
    // The committed control key of a paired phone (at least 32 bytes), or none.
    virtual std::optional<base::Bytes> controlPSK(std::string_view deviceID) const = 0;
    // Whether the phone has a committed or pending key a hello could be signed with.
    virtual bool hasUsableControlKey(std::string_view deviceID) = 0;
    // The keys a hello of this phone may be signed with: pending first, then committed.
    virtual std::vector<base::Bytes> candidateControlKeys(std::string_view deviceID) = 0;
    // The phone's pending credential when `key` is its key.
    virtual std::optional<std::string> pendingCredentialID(std::string_view deviceID,
                                                           std::span<const std::uint8_t> key) = 0;
    // Applies a verified prepare, finalize or abort of the phone the connection authenticated
    // as; `connectionKey` is the key of that connection, when it has one.
    virtual PairingCredentialTransactionOutcome applyCredentialTransaction(
        const PairingCredentialTransactionRequest& request,
        std::optional<std::span<const std::uint8_t>> connectionKey) = 0;
    // Drops every pending credential whose time is up.
    virtual void pruneExpiredPendingCredentials() = 0;
};

}  // namespace orvanta
