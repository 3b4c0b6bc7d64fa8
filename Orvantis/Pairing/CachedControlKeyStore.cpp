/*
 * Puts an in-memory map in front of another key store. Loads try the map first and fill it from
 * the store on a miss, while saves and deletes drop the cached entry before they reach the store,
 * so a failed write cannot leave an outdated key behind. Key bytes are overwritten before their
 * entry goes.
 */
#include "Orvantis/Pairing/CachedControlKeyStore.hpp"

#include <openssl/crypto.h>

#include <optional>

#include "Base/Uuid.hpp"

namespace orvanta {

namespace {

// An identifier that is no UUID has no cache key; its calls go straight to the wrapped store,
// which decides what to answer.
std::optional<base::Uuid> cacheKey(std::string_view credentialID) {
    return base::Uuid::parse(credentialID);
}

// OPENSSL_cleanse is used because a plain memset on memory about to be freed may be optimized
// away.
void wipe(base::Bytes& key) {
    OPENSSL_cleanse(key.data(), key.size());
}

}  // namespace

CachedControlKeyStore::CachedControlKeyStore(std::shared_ptr<DeviceControlCredentialStoring> store)
    : store_(std::move(store)) {}

CachedControlKeyStore::~CachedControlKeyStore() {
    forgetAll();
}

std::expected<void, DeviceControlCredentialStoreError> CachedControlKeyStore::saveKey(
    std::span<const std::uint8_t> key, std::string_view credentialID) {
    // Whatever the outcome, the stored key may have changed; a failed save is read afresh.
    forget(credentialID);
    auto saved = store_->saveKey(key, credentialID);
    if (saved) {
        // The entry was forgotten above, so emplace inserts; it would leave an existing key
        // unchanged. The signing key starts null and is built on first use.
        if (auto account = cacheKey(credentialID))
            keys_.emplace(*account, Kept{base::Bytes(key.begin(), key.end()), nullptr});
    }
    return saved;
}

std::expected<base::Bytes, DeviceControlCredentialStoreError> CachedControlKeyStore::loadKey(
    std::string_view credentialID) const {
    auto account = cacheKey(credentialID);
    if (account) {
        if (auto found = keys_.find(*account); found != keys_.end()) return found->second.key;
    }
    auto loaded = store_->loadKey(credentialID);
    if (loaded && account) keys_.emplace(*account, Kept{*loaded, nullptr});
    return loaded;
}

std::expected<std::shared_ptr<const base::HmacSha256Key>, DeviceControlCredentialStoreError>
CachedControlKeyStore::loadSigningKey(std::string_view credentialID) const {
    auto account = cacheKey(credentialID);
    // The base version calls loadKey, so the store's error for such an identifier comes back
    // unchanged.
    if (!account) return DeviceControlCredentialStoring::loadSigningKey(credentialID);
    auto found = keys_.find(*account);
    if (found == keys_.end()) {
        auto loaded = loadKey(credentialID);
        if (!loaded) return std::unexpected(loaded.error());
        found = keys_.find(*account);
        if (found == keys_.end()) return std::make_shared<const base::HmacSha256Key>(*loaded);
    }
    auto& kept = found->second;
    // Shared ownership lets a caller go on using the signing key after the entry has been
    // forgotten.
    if (!kept.signingKey) kept.signingKey = std::make_shared<const base::HmacSha256Key>(kept.key);
    return kept.signingKey;
}

std::expected<void, DeviceControlCredentialStoreError> CachedControlKeyStore::deleteKey(
    std::string_view credentialID) {
    forget(credentialID);
    return store_->deleteKey(credentialID);
}

std::expected<void, DeviceControlCredentialStoreError> CachedControlKeyStore::deleteAllKeys() {
    forgetAll();
    return store_->deleteAllKeys();
}

std::expected<std::vector<std::string>, DeviceControlCredentialStoreError>
CachedControlKeyStore::storedCredentialIDs() const {
    return store_->storedCredentialIDs();
}

void CachedControlKeyStore::forget(std::string_view credentialID) {
    auto account = cacheKey(credentialID);
    if (!account) return;
    if (auto found = keys_.find(*account); found != keys_.end()) {
        // Wiped before the erase, which frees the bytes without clearing them.
        wipe(found->second.key);
        keys_.erase(found);
    }
}

void CachedControlKeyStore::forgetAll() {
    for (auto& [account, kept] : keys_) wipe(kept.key);
    keys_.clear();
}

}  // namespace orvanta
