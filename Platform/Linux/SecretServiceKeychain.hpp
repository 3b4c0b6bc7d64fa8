#pragma once

#include <map>
#include <mutex>

#include "Platform/Keychain.hpp"

namespace platform {

// Keeps each item in the desktop's Secret Service (GNOME Keyring, KWallet's bridge) through
// libsecret, on the process's session bus: one item of the default collection per service and
// account, with the attributes `service` and `account` and the bytes as the secret. The keyring
// encrypts them at rest and unlocks them with the user's login.
//
// Each service's items are read from the Secret Service once, on its first use, and kept in
// memory; later reads and listings cost no bus call. Writes go to the Secret Service first and
// change the memory copy only when it took them, so this process is the items' only writer.
// Service and account must be UTF-8 without NUL (bus texts); others are refused with failure.
// Calls block on the bus; safe from any thread.
class SecretServiceKeychain final : public Keychain {
public:
    // Whether the session offers a Secret Service with a default collection to keep items in.
    static bool isAvailable();

    KeychainStatus add(std::string_view service, std::string_view account,
                       std::span<const std::uint8_t> data) override;
    KeychainStatus update(std::string_view service, std::string_view account,
                          std::span<const std::uint8_t> data) override;
    std::expected<std::vector<std::uint8_t>, KeychainStatus> read(std::string_view service,
                                                                  std::string_view account) const override;
    KeychainStatus remove(std::string_view service, std::string_view account) override;
    std::expected<std::vector<std::string>, KeychainStatus> accounts(std::string_view service) const override;

    // Writes the item, replacing one that is there, whatever the memory copy says.
    KeychainStatus store(std::string_view service, std::string_view account,
                         std::span<const std::uint8_t> data);
    // Asks the Secret Service itself, not the memory copy: what a write really left there.
    std::expected<std::vector<std::uint8_t>, KeychainStatus> readFromService(std::string_view service,
                                                                             std::string_view account) const;

private:
    using Items = std::map<std::string, std::vector<std::uint8_t>, std::less<>>;

    // The items of a service, loaded on first use. Called with the mutex held.
    std::expected<Items*, KeychainStatus> itemsOf(std::string_view service) const;
    KeychainStatus write(std::string_view service, std::string_view account,
                         std::span<const std::uint8_t> data, Items& items);

    mutable std::mutex mutex_;
    mutable std::map<std::string, Items, std::less<>> services_;
};

}  // namespace platform
