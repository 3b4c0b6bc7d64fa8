#pragma once

#include <filesystem>

#include "Platform/Keychain.hpp"

namespace platform {

// Keeps each item in its own file:
//   <folder>/<sha256-hex of service>/<sha256-hex of account>.json
// The folders are 0700 and the files 0600, replaced atomically. Hashing the names means no service or
// account, however hostile, names a path of its own. The file is a JSON object
//   {"account": "...", "data": "<standard base64>", "service": "..."}
// so a person can see what it holds; the secret is protected by the file modes only, not encrypted.
// Service and account must be valid UTF-8 (the file is JSON); others are refused with failure.
// Confined to one thread.
class FileKeychain final : public Keychain {
public:
    explicit FileKeychain(std::filesystem::path folder);

    KeychainStatus add(std::string_view service, std::string_view account,
                       std::span<const std::uint8_t> data) override;
    KeychainStatus update(std::string_view service, std::string_view account,
                          std::span<const std::uint8_t> data) override;
    std::expected<std::vector<std::uint8_t>, KeychainStatus> read(std::string_view service,
                                                                  std::string_view account) const override;
    KeychainStatus remove(std::string_view service, std::string_view account) override;
    std::expected<std::vector<std::string>, KeychainStatus> accounts(std::string_view service) const override;

    // Where an item lives, whether or not it exists.
    std::filesystem::path itemPath(std::string_view service, std::string_view account) const;

    struct StoredItem {
        std::string service;
        std::string account;

        bool operator==(const StoredItem&) const = default;
    };
    // Every item of every service, sorted. A damaged or misplaced file is skipped and left where it
    // is; failure only when the store's folder itself cannot be listed.
    std::expected<std::vector<StoredItem>, KeychainStatus> storedItems() const;

private:
    KeychainStatus write(std::string_view service, std::string_view account,
                         std::span<const std::uint8_t> data);

    std::filesystem::path folder_;
};

}  // namespace platform
