#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "Base/Json.hpp"

namespace orvanta {

// One address at which the phone can reach the listener without waiting for Bonjour.
struct PairingEndpoint {
    std::string host;  // numeric IPv4 or IPv6, no zone
    std::uint16_t port = 0;

    base::Json toJson() const;
    static base::JsonResult<PairingEndpoint> fromJson(const base::Json& json);

    auto operator<=>(const PairingEndpoint&) const = default;
};

}  // namespace orvanta
