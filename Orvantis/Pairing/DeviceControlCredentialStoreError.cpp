/*
 * Turns keychain answers into fixed status numbers and store errors into log text; a missing item
 * reads "Control credential Keychain error: -25300".
 */
#include "Orvantis/Pairing/DeviceControlCredentialStoreError.hpp"

namespace orvanta {

std::int32_t keychainStatusCode(platform::KeychainStatus status) {
    switch (status) {
        case platform::KeychainStatus::success: return 0;
        case platform::KeychainStatus::itemNotFound: return -25300;
        case platform::KeychainStatus::duplicateItem: return -25299;
        case platform::KeychainStatus::failure: return -25293;
    }
    // Reached only by a value outside the enumeration, which is reported like a general failure.
    return -25293;
}

DeviceControlCredentialStoreError DeviceControlCredentialStoreError::keychain(
    platform::KeychainStatus status) {
    return {Kind::keychain, keychainStatusCode(status)};
}

std::string DeviceControlCredentialStoreError::describe() const {
    switch (kind) {
        case Kind::keychain: return "Control credential Keychain error: " + std::to_string(status);
        case Kind::invalidCredentialID: return "Invalid control credential identifier";
        case Kind::invalidData: return "Control credential data is invalid";
    }
    // The switch has no default, so compilers can warn when a new kind lacks a text.
    return "Control credential data is invalid";
}

}  // namespace orvanta
