/*
 * Lists the accounts of one keychain service and removes them one by one; items removed before a
 * failure stay removed, so a repeated call carries on with the rest.
 */
#include "Orvantis/Pairing/KeychainServiceRemoval.hpp"

namespace orvanta {

platform::KeychainStatus removeAllKeychainItems(platform::Keychain& keychain, std::string_view service) {
    using platform::KeychainStatus;
    auto accounts = keychain.accounts(service);
    if (!accounts) {
        return accounts.error() == KeychainStatus::itemNotFound ? KeychainStatus::success : accounts.error();
    }
    for (const auto& account : *accounts) {
        auto status = keychain.remove(service, account);
        // An item that vanished between the listing and its removal is already gone, as wanted.
        if (status != KeychainStatus::success && status != KeychainStatus::itemNotFound) return status;
    }
    return KeychainStatus::success;
}

}  // namespace orvanta
