#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Base/Json.hpp"

namespace orvanta {

// The phone asks for a challenge in the pairing session its QR code named.
struct PairingBootstrapChallengeRequest {
    static constexpr std::string_view domainWord = "quillon_bootstrap_challenge";

    std::int64_t protocolVersion{2};
    std::string sessionID;
    std::string clientNonce;
    std::string signature;

    // The text the signature covers.
    std::string canonicalSigningString() const;
    // Whether `signature` is the tag of the signed text under the key.
    bool hasValidSignature(std::span<const std::uint8_t> key) const;

    base::Json toJson() const;
    static base::JsonResult<PairingBootstrapChallengeRequest> fromJson(const base::Json& json);

    bool operator==(const PairingBootstrapChallengeRequest&) const = default;
};

}  // namespace orvanta
