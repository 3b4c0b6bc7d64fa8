#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class KeychainStatus { success, itemNotFound, duplicateItem, failure };

std::string_view toString(KeychainStatus status);

// Secrets (generic passwords) kept per service and account. Service and account are opaque byte
// strings; any value is allowed and none can reach outside the store.
class Keychain {
public:
    virtual ~Keychain();

    // duplicateItem when the item exists already.
    virtual KeychainStatus add(std::string_view service, std::string_view account,
                               std::span<const std::uint8_t> data) = 0;
    // itemNotFound when there is no such item.
    virtual KeychainStatus update(std::string_view service, std::string_view account,
                                  std::span<const std::uint8_t> data) = 0;
    virtual std::expected<std::vector<std::uint8_t>, KeychainStatus> read(std::string_view service,
                                                                          std::string_view account) const = 0;
    virtual KeychainStatus remove(std::string_view service, std::string_view account) = 0;
    // The accounts of a service, sorted; an empty list (not an error) when it has none.
    virtual std::expected<std::vector<std::string>, KeychainStatus> accounts(
        std::string_view service) const = 0;
};

}  // namespace platform
