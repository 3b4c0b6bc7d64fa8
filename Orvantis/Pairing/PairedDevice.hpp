#pragma once

#include <optional>
#include <string>

#include "Base/Json.hpp"
#include "Base/Uuid.hpp"
#include "Orvantis/Pairing/PairingDate.hpp"

namespace orvanta {

// One phone that completed pairing. Its identifier is compared in canonical form everywhere, so
// the letter case it was stored in does not matter.
struct PairedDevice {
    base::Uuid id;  // made when the phone first pairs, kept when it pairs again
    std::string deviceId;
    std::string deviceName;
    std::optional<std::string> deviceAlias;
    PairingDate pairingDate;  // the first pairing

    base::Json toJson() const;
    static base::JsonResult<PairedDevice> fromJson(const base::Json& json);

    bool operator==(const PairedDevice&) const = default;
};

}  // namespace orvanta
