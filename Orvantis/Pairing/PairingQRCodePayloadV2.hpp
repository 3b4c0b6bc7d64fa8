#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Base/Json.hpp"
#include "Orvantis/Pairing/PairingEndpoint.hpp"

namespace orvanta {

// The text of the pairing QR code: which Mac, which session until when, the session's bootstrap
// key and where the listener can be reached.
struct PairingQRCodePayloadV2 {
    static constexpr std::int64_t currentVersion = 2;
    static constexpr std::int64_t maximumLifetimeMilliseconds = 600'000;
    static constexpr std::size_t maximumEndpoints = 8;
    static constexpr std::size_t maximumHostBytes = 255;

    std::int64_t version = currentVersion;
    std::string macID;
    std::string macName;
    std::string sessionID;
    std::int64_t issuedAtMilliseconds = 0;
    std::int64_t expiresAtMilliseconds = 0;
    std::string bootstrapKey;  // standard base64 of 32 bytes
    std::vector<PairingEndpoint> endpoints;

    bool isValid() const;
    // Compact JSON with sorted keys; the bytes the QR code carries.
    base::JsonResult<std::string> jsonData() const;
    static base::JsonResult<PairingQRCodePayloadV2> fromJson(const base::Json& json);

    bool operator==(const PairingQRCodePayloadV2&) const = default;
};

// Whether an endpoint may go into a payload: a numeric host of sane length without white space,
// and a real port.
bool isAcceptablePairingEndpoint(const PairingEndpoint& endpoint);

}  // namespace orvanta
