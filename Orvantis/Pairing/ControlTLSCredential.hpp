#pragma once

#include <string>

#include "Base/Bytes.hpp"

namespace orvanta {

// One pre-shared-key identity the TLS listener accepts, with its key.
struct ControlTLSCredential {
    std::string identity;
    base::Bytes key;

    bool operator==(const ControlTLSCredential&) const = default;
};

}  // namespace orvanta
