#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Base/Json.hpp"

namespace orvanta {

// The phone asks for a control credential, answering a challenge.
struct PairingBootstrapRequest {
    static constexpr std::string_view domainWord = "quillon_bootstrap_request";

    std::int64_t protocolVersion{2};
    std::string transactionID;
    std::string sessionID;
    std::string deviceID;
    std::string deviceName;
    std::optional<std::string> deviceAlias;
    std::string nonce;
    std::string serverNonce;
    std::int64_t timestampMilliseconds{0};
    std::string signature;

    // The text the signature covers.
    std::string canonicalSigningString() const;
    // Whether `signature` is the tag of the signed text under the key.
    bool hasValidSignature(std::span<const std::uint8_t> key) const;

    base::Json toJson() const;
    static base::JsonResult<PairingBootstrapRequest> fromJson(const base::Json& json);

    bool operator==(const PairingBootstrapRequest&) const = default;
};

}  // namespace orvanta
