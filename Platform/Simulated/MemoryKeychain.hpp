#pragma once

#include <map>
#include <optional>
#include <utility>

#include "Platform/Keychain.hpp"

namespace platform {

// An in-memory keychain for tests, which can be told to fail chosen operations.
class MemoryKeychain final : public Keychain {
public:
    enum class Operation { add, update, read, remove, accounts };

    KeychainStatus add(std::string_view service, std::string_view account,
                       std::span<const std::uint8_t> data) override;
    KeychainStatus update(std::string_view service, std::string_view account,
                          std::span<const std::uint8_t> data) override;
    std::expected<std::vector<std::uint8_t>, KeychainStatus> read(std::string_view service,
                                                                  std::string_view account) const override;
    KeychainStatus remove(std::string_view service, std::string_view account) override;
    std::expected<std::vector<std::string>, KeychainStatus> accounts(std::string_view service) const override;

    // The next `times` calls of the operation return `status` and change nothing. A later injection for
    // the same operation replaces an earlier one; times <= 0 clears it.
    void injectFailure(Operation operation, KeychainStatus status, int times = 1);
    void clearFailures();

    // Tests: how many items are stored.
    std::size_t size() const { return items_.size(); }

private:
    struct Failure {
        KeychainStatus status;
        int remaining;
    };

    // Consumes one injected failure of the operation, if any.
    std::optional<KeychainStatus> takeFailure(Operation operation) const;

    std::map<std::pair<std::string, std::string>, std::vector<std::uint8_t>, std::less<>> items_;
    mutable std::map<Operation, Failure> failures_;
};

}  // namespace platform
