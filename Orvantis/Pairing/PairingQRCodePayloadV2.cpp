/*
 * Checks the pairing payload and converts it to and from JSON. The two directions are independent
 * of validation: neither jsonData nor fromJson calls isValid, so a caller must do so itself before
 * relying on a payload. Validation looks only at the fields and not at the clock, so an expired
 * payload can still be valid.
 */
#include "Orvantis/Pairing/PairingQRCodePayloadV2.hpp"

#include "Base/Base64.hpp"
#include "Base/DeviceIdentifier.hpp"
#include "Orvantis/Pairing/PairingEndpointSelection.hpp"
#include "Orvantis/Pairing/PairingText.hpp"

namespace orvanta {

namespace {

// The length after base64 decoding, not that of the text.
constexpr std::size_t bootstrapKeyLength = 32;

}  // namespace

bool isAcceptablePairingEndpoint(const PairingEndpoint& endpoint) {
    return !endpoint.host.empty() && endpoint.host.size() <= PairingQRCodePayloadV2::maximumHostBytes &&
           !containsWhitespaceOrNewline(endpoint.host) && isNumericIPAddress(endpoint.host) &&
           endpoint.port != 0;
}

bool PairingQRCodePayloadV2::isValid() const {
    if (version != currentVersion) return false;
    if (!base::normalizedDeviceIdentifier(macID) || !base::normalizedDeviceIdentifier(sessionID))
        return false;
    if (isBlankPairingText(macName)) return false;
    std::int64_t lifetime = 0;
    // The subtraction is checked because both times may come from parsed JSON: the largest 64-bit
    // value minus -1 would overflow. A lifetime of 600,000 ms still passes, 600,001 does not, and
    // equal times fail.
    if (__builtin_sub_overflow(expiresAtMilliseconds, issuedAtMilliseconds, &lifetime)) return false;
    if (lifetime < 1 || lifetime > maximumLifetimeMilliseconds) return false;
    auto key = base::base64Decode(bootstrapKey);
    if (!key || key->size() != bootstrapKeyLength) return false;
    if (endpoints.empty() || endpoints.size() > maximumEndpoints) return false;
    // One bad endpoint rejects the whole payload; it is not dropped from the list.
    for (const auto& endpoint : endpoints) {
        if (!isAcceptablePairingEndpoint(endpoint)) return false;
    }
    return true;
}

base::JsonResult<std::string> PairingQRCodePayloadV2::jsonData() const {
    base::Json json = base::Json::object();
    json["version"] = version;
    json["macID"] = macID;
    json["macName"] = macName;
    json["sessionID"] = sessionID;
    json["issuedAtMilliseconds"] = issuedAtMilliseconds;
    json["expiresAtMilliseconds"] = expiresAtMilliseconds;
    json["bootstrapKey"] = bootstrapKey;
    base::Json list = base::Json::array();
    for (const auto& endpoint : endpoints) list.push_back(endpoint.toJson());
    json["endpoints"] = std::move(list);
    return base::encodeJson(json);
}

base::JsonResult<PairingQRCodePayloadV2> PairingQRCodePayloadV2::fromJson(const base::Json& json) {
    base::JsonReader reader(json);
    PairingQRCodePayloadV2 payload;
    payload.version = reader.int64("version");
    payload.macID = reader.string("macID");
    payload.macName = reader.string("macName");
    payload.sessionID = reader.string("sessionID");
    payload.issuedAtMilliseconds = reader.int64("issuedAtMilliseconds");
    payload.expiresAtMilliseconds = reader.int64("expiresAtMilliseconds");
    payload.bootstrapKey = reader.string("bootstrapKey");
    payload.endpoints = reader.array("endpoints", PairingEndpoint::fromJson);
    // Missing or mistyped fields surface here, so the values read above must not be used before
    // finish has accepted them.
    return reader.finish(std::move(payload));
}

}  // namespace orvanta
