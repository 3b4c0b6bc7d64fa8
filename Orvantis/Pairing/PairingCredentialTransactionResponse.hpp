#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Base/Json.hpp"
#include "Orvantis/Pairing/PairingCredentialTransactionAction.hpp"

namespace orvanta {

// The Mac reports the outcome of a credential transaction.
struct PairingCredentialTransactionResponse {
    PairingCredentialTransactionAction action{PairingCredentialTransactionAction::prepare};
    bool ok{false};
    std::optional<std::string> errorCode;
    std::int64_t protocolVersion{2};
    std::string transactionID;
    std::string deviceID;
    std::string credentialID;
    std::string macDeviceID;
    std::string nonce;
    std::int64_t timestampMilliseconds{0};
    std::string signature;

    // The text the signature covers.
    std::string canonicalSigningString() const;
    // Fills `signature` with the tag of the signed text under the key.
    void sign(std::span<const std::uint8_t> key);

    base::Json toJson() const;
    static base::JsonResult<PairingCredentialTransactionResponse> fromJson(const base::Json& json);

    bool operator==(const PairingCredentialTransactionResponse&) const = default;
};

}  // namespace orvanta
