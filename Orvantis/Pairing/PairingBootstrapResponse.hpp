#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Base/Json.hpp"

namespace orvanta {

// The Mac's answer to a bootstrap request; on success it carries the new control credential.
struct PairingBootstrapResponse {
    static constexpr std::string_view domainWord = "quillon_bootstrap_response";

    bool ok{false};
    std::optional<std::string> errorCode;
    std::int64_t protocolVersion{2};
    std::string transactionID;
    std::string sessionID;
    std::string macDeviceID;
    std::string macDisplayName;
    std::optional<std::string> credentialID;
    std::optional<std::string> controlPSK;
    std::optional<std::int64_t> pointerProtocolVersion;
    std::string nonce;
    std::string serverNonce;
    std::int64_t serverTimeMilliseconds{0};
    std::string signature;

    // The text the signature covers.
    std::string canonicalSigningString() const;
    // Fills `signature` with the tag of the signed text under the key.
    void sign(std::span<const std::uint8_t> key);

    base::Json toJson() const;
    static base::JsonResult<PairingBootstrapResponse> fromJson(const base::Json& json);

    bool operator==(const PairingBootstrapResponse&) const = default;
};

}  // namespace orvanta
