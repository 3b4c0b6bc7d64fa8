/*
 * Maps control keys onto keychain items and turns keychain statuses into the store's errors.
 * Methods that take an identifier first reduce it to its canonical account name, so a malformed
 * one is refused before the keychain is touched. The service name is fixed at construction, and
 * every call uses it.
 */
#include "Orvantis/Pairing/DeviceControlCredentialStore.hpp"

#include <optional>

#include "Base/Uuid.hpp"
#include "Orvantis/Pairing/KeychainServiceRemoval.hpp"

namespace orvanta {

namespace {

// In bytes. Checked on saving and again on loading, so a short item that got into the keychain
// some other way is not handed out: 31 bytes fail, 32 pass.
constexpr std::size_t minimumStoredKeyLength = 32;

std::optional<std::string> canonicalAccount(std::string_view credentialID) {
    auto uuid = base::Uuid::parse(credentialID);
    if (!uuid) return std::nullopt;
    return uuid->lowerText();
}

std::string serviceFor(const platform::Environment& environment) {
    std::string service(DeviceControlCredentialStore::baseService);
    // An instance named two gets the base service followed by .instancetwo, with no separator
    // before the name. An unset or empty name leaves the base service, so changing this format
    // would orphan the keys already saved.
    if (auto instance = platform::orvantaInstance(environment); instance && !instance->empty()) {
        service += ".instance" + *instance;
    }
    return service;
}

}  // namespace

DeviceControlCredentialStore::DeviceControlCredentialStore(std::shared_ptr<platform::Keychain> keychain,
                                                           const platform::Environment& environment)
    : keychain_(std::move(keychain)), service_(serviceFor(environment)) {}

std::expected<void, DeviceControlCredentialStoreError> DeviceControlCredentialStore::saveKey(
    std::span<const std::uint8_t> key, std::string_view credentialID) {
    auto account = canonicalAccount(credentialID);
    if (!account) return std::unexpected(DeviceControlCredentialStoreError::invalidCredentialID());
    if (key.size() < minimumStoredKeyLength)
        return std::unexpected(DeviceControlCredentialStoreError::invalidData());
    // Adding comes first and a duplicate turns into an update, so no separate lookup is needed.
    // The status checked below is that of the last call made.
    auto status = keychain_->add(service_, *account, key);
    if (status == platform::KeychainStatus::duplicateItem)
        status = keychain_->update(service_, *account, key);
    if (status != platform::KeychainStatus::success) {
        return std::unexpected(DeviceControlCredentialStoreError::keychain(status));
    }
    return {};
}

std::expected<base::Bytes, DeviceControlCredentialStoreError> DeviceControlCredentialStore::loadKey(
    std::string_view credentialID) const {
    auto account = canonicalAccount(credentialID);
    if (!account) return std::unexpected(DeviceControlCredentialStoreError::invalidCredentialID());
    auto data = keychain_->read(service_, *account);
    if (!data) return std::unexpected(DeviceControlCredentialStoreError::keychain(data.error()));
    if (data->size() < minimumStoredKeyLength)
        return std::unexpected(DeviceControlCredentialStoreError::invalidData());
    return std::move(*data);
}

std::expected<void, DeviceControlCredentialStoreError> DeviceControlCredentialStore::deleteKey(
    std::string_view credentialID) {
    auto account = canonicalAccount(credentialID);
    if (!account) return std::unexpected(DeviceControlCredentialStoreError::invalidCredentialID());
    auto status = keychain_->remove(service_, *account);
    // An item that is already gone counts as deleted, so a repeated delete succeeds.
    if (status != platform::KeychainStatus::success && status != platform::KeychainStatus::itemNotFound) {
        return std::unexpected(DeviceControlCredentialStoreError::keychain(status));
    }
    return {};
}

std::expected<void, DeviceControlCredentialStoreError> DeviceControlCredentialStore::deleteAllKeys() {
    // Limited to this instance's service; items under other services stay.
    auto status = removeAllKeychainItems(*keychain_, service_);
    if (status != platform::KeychainStatus::success) {
        return std::unexpected(DeviceControlCredentialStoreError::keychain(status));
    }
    return {};
}

std::expected<std::vector<std::string>, DeviceControlCredentialStoreError>
DeviceControlCredentialStore::storedCredentialIDs() const {
    auto accounts = keychain_->accounts(service_);
    if (!accounts) return std::unexpected(DeviceControlCredentialStoreError::keychain(accounts.error()));
    std::vector<std::string> identifiers;
    for (auto& account : *accounts) {
        // An account must equal its own canonical form. Text that is no UUID gives an empty
        // optional, which equals no string, and an upper-case UUID differs from its lower-case
        // form; loadKey would not find that item either, as it looks under the lower-case name.
        if (canonicalAccount(account) == account) identifiers.push_back(std::move(account));
    }
    return identifiers;
}

}  // namespace orvanta
