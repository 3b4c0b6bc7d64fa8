#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Base/Json.hpp"

namespace orvanta {

// The Mac answers a challenge request with a fresh server nonce.
struct PairingBootstrapChallengeResponse {
    static constexpr std::string_view domainWord = "quillon_bootstrap_challenge_response";

    std::int64_t protocolVersion{2};
    std::string sessionID;
    std::string macDeviceID;
    std::string clientNonce;
    std::string serverNonce;
    std::string signature;

    // The text the signature covers.
    std::string canonicalSigningString() const;
    // Fills `signature` with the tag of the signed text under the key.
    void sign(std::span<const std::uint8_t> key);

    base::Json toJson() const;
    static base::JsonResult<PairingBootstrapChallengeResponse> fromJson(const base::Json& json);

    bool operator==(const PairingBootstrapChallengeResponse&) const = default;
};

}  // namespace orvanta
