#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Platform/SecureTransport.hpp"

namespace orvanta {

// What the listener reads from the trust store of paired phones: the identity table for each
// build and the Mac's own identifier for the Bonjour record.
struct SecureControlListenerCredentials {
    std::function<std::vector<platform::TlsPskIdentity>()> tlsIdentities;
    std::function<std::string()> deviceUUID;
};

}  // namespace orvanta
