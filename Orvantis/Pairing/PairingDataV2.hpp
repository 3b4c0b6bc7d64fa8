#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Base/Bytes.hpp"
#include "Base/Json.hpp"
#include "Orvantis/Pairing/PairedDevice.hpp"
#include "Orvantis/Pairing/PendingDeviceControlCredentialMetadata.hpp"

namespace orvanta {

// The stored pairing document: everything the trust store keeps across launches except keys.
struct PairingDataV2 {
    static constexpr std::int64_t currentSchemaVersion = 2;

    std::int64_t schemaVersion = currentSchemaVersion;
    std::string macID;
    std::vector<PairedDevice> pairedDevices;
    std::map<std::string, std::string> credentialIDsByDeviceID;
    std::vector<PendingDeviceControlCredentialMetadata> pendingCredentials;

    base::Json toJson() const;
    // Strict: one bad field makes the whole document unreadable.
    static base::JsonResult<PairingDataV2> fromJson(const base::Json& json);

    std::optional<base::Bytes> encode() const;
    static std::optional<PairingDataV2> decode(std::span<const std::uint8_t> bytes);

    bool operator==(const PairingDataV2&) const = default;
};

// The Mac identifier of whatever document is stored, whatever its schema, so that the Mac keeps its
// identity across schema changes: "macID", or only when that key is missing the older "uuid",
// normalised; none for anything else.
std::optional<std::string> storedPairingMacID(const std::optional<base::Bytes>& bytes);

}  // namespace orvanta
