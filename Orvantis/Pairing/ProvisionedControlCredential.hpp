#pragma once

#include <string>

#include "Base/Bytes.hpp"

namespace orvanta {

// A control credential handed to a phone during the bootstrap exchange.
struct ProvisionedControlCredential {
    std::string credentialID;  // lower-case UUID text
    base::Bytes key;           // 32 random bytes

    bool operator==(const ProvisionedControlCredential&) const = default;
};

}  // namespace orvanta
