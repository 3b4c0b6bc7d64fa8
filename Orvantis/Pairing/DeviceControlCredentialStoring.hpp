#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Bytes.hpp"
#include "Base/Crypto.hpp"
#include "Orvantis/Pairing/DeviceControlCredentialStoreError.hpp"

namespace orvanta {

// Where the control keys live, one per credential identifier. Keys shorter than 32 bytes are
// never stored or handed out.
class DeviceControlCredentialStoring {
public:
    virtual ~DeviceControlCredentialStoring() = default;

    // Stores or replaces the key of the credential.
    virtual std::expected<void, DeviceControlCredentialStoreError> saveKey(std::span<const std::uint8_t> key,
                                                                           std::string_view credentialID) = 0;
    virtual std::expected<base::Bytes, DeviceControlCredentialStoreError> loadKey(
        std::string_view credentialID) const = 0;
    // The key set up for checking signatures. A store that keeps its keys keeps these too.
    virtual std::expected<std::shared_ptr<const base::HmacSha256Key>, DeviceControlCredentialStoreError>
    loadSigningKey(std::string_view credentialID) const {
        auto key = loadKey(credentialID);
        if (!key) return std::unexpected(key.error());
        return std::make_shared<const base::HmacSha256Key>(*key);
    }
    // A key that is not there is no error.
    virtual std::expected<void, DeviceControlCredentialStoreError> deleteKey(
        std::string_view credentialID) = 0;
    virtual std::expected<void, DeviceControlCredentialStoreError> deleteAllKeys() = 0;
    // The credential identifiers that have a key stored, in canonical form. A store that cannot
    // list its keys reports none, so nothing is taken for left over.
    virtual std::expected<std::vector<std::string>, DeviceControlCredentialStoreError> storedCredentialIDs()
        const {
        return std::vector<std::string>{};
    }
};

}  // namespace orvanta
