#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Base/Json.hpp"
#include "Orvantis/Pairing/PairingCredentialTransactionAction.hpp"

namespace orvanta {

// The phone prepares, finalizes or aborts a credential over a connection authenticated with a control key.
struct PairingCredentialTransactionRequest {
    PairingCredentialTransactionAction action{PairingCredentialTransactionAction::prepare};
    std::int64_t protocolVersion{2};
    std::string transactionID;
    std::string deviceID;
    std::string credentialID;
    std::string nonce;
    std::int64_t timestampMilliseconds{0};
    std::string signature;

    // The text the signature covers.
    std::string canonicalSigningString() const;
    // Whether `signature` is the tag of the signed text under the key.
    bool hasValidSignature(std::span<const std::uint8_t> key) const;

    base::Json toJson() const;
    static base::JsonResult<PairingCredentialTransactionRequest> fromJson(const base::Json& json);

    bool operator==(const PairingCredentialTransactionRequest&) const = default;
};

}  // namespace orvanta
