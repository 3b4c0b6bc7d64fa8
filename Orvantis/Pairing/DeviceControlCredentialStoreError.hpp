#pragma once

#include <cstdint>
#include <string>

#include "Platform/Keychain.hpp"

namespace orvanta {

// Why a control key could not be saved, loaded or deleted.
struct DeviceControlCredentialStoreError {
    enum class Kind { keychain, invalidCredentialID, invalidData };

    Kind kind = Kind::keychain;
    // For `keychain`: the keychain's answer, as its status number (item not found is -25300).
    std::int32_t status = 0;

    static DeviceControlCredentialStoreError keychain(platform::KeychainStatus status);
    static DeviceControlCredentialStoreError invalidCredentialID() { return {Kind::invalidCredentialID, 0}; }
    static DeviceControlCredentialStoreError invalidData() { return {Kind::invalidData, 0}; }

    std::string describe() const;

    bool operator==(const DeviceControlCredentialStoreError&) const = default;
};

// The status numbers callers and logs know keychain answers by.
std::int32_t keychainStatusCode(platform::KeychainStatus status);

}  // namespace orvanta
