#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "Base/Uuid.hpp"
#include "Orvantis/Pairing/DeviceControlCredentialStoring.hpp"

namespace orvanta {

// Keeps every control key it has read in memory, so a phone's commands cost no keychain read.
// Every write goes through here, so the cache never lags behind what this process stored: a save
// replaces the cached key, a delete drops it. Only successful reads are kept; a missing or
// unreadable key is asked for again next time. Like the store it wraps, confined to the main loop.
class CachedControlKeyStore final : public DeviceControlCredentialStoring {
public:
    explicit CachedControlKeyStore(std::shared_ptr<DeviceControlCredentialStoring> store);
    ~CachedControlKeyStore() override;

    CachedControlKeyStore(const CachedControlKeyStore&) = delete;
    CachedControlKeyStore& operator=(const CachedControlKeyStore&) = delete;

    std::expected<void, DeviceControlCredentialStoreError> saveKey(std::span<const std::uint8_t> key,
                                                                   std::string_view credentialID) override;
    std::expected<base::Bytes, DeviceControlCredentialStoreError> loadKey(
        std::string_view credentialID) const override;
    // Set up once per key and kept with it, so a phone's commands are checked without hashing
    // the key again.
    std::expected<std::shared_ptr<const base::HmacSha256Key>, DeviceControlCredentialStoreError>
    loadSigningKey(std::string_view credentialID) const override;
    std::expected<void, DeviceControlCredentialStoreError> deleteKey(std::string_view credentialID) override;
    std::expected<void, DeviceControlCredentialStoreError> deleteAllKeys() override;
    // Listing asks the store itself: a cache knows only the keys it has read.
    std::expected<std::vector<std::string>, DeviceControlCredentialStoreError> storedCredentialIDs()
        const override;

private:
    void forget(std::string_view credentialID);
    void forgetAll();

    std::shared_ptr<DeviceControlCredentialStoring> store_;
    struct Kept {
        base::Bytes key;
        std::shared_ptr<const base::HmacSha256Key> signingKey;  // made when first asked for
    };
    // By the credential's UUID, so every spelling of an identifier shares one key (and a lookup
    // builds no text).
    mutable std::unordered_map<base::Uuid, Kept> keys_;
};

}  // namespace orvanta
