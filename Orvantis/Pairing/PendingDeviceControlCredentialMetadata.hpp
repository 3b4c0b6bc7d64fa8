#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Base/Json.hpp"
#include "Orvantis/Pairing/PairingDate.hpp"

namespace orvanta {

// How far a credential handed to a phone has got towards being committed.
enum class PendingControlCredentialPhase { provisioned, prepared };

std::string_view wireText(PendingControlCredentialPhase phase);
std::optional<PendingControlCredentialPhase> pendingControlCredentialPhaseFromText(std::string_view text);

// The stored form of a pending credential. The key is not part of it: keys live in the keychain.
struct PendingDeviceControlCredentialMetadata {
    std::string deviceID;
    std::string credentialID;
    std::string deviceName;
    std::optional<std::string> deviceAlias;
    PairingDate expiresAt;
    PendingControlCredentialPhase phase = PendingControlCredentialPhase::provisioned;
    // The bootstrap's transaction while provisioned, the prepare's once prepared.
    std::optional<std::string> transactionID;

    base::Json toJson() const;
    static base::JsonResult<PendingDeviceControlCredentialMetadata> fromJson(const base::Json& json);

    bool operator==(const PendingDeviceControlCredentialMetadata&) const = default;
};

}  // namespace orvanta
