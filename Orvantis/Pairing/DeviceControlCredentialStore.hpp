#pragma once

#include <memory>
#include <string>

#include "Orvantis/Pairing/DeviceControlCredentialStoring.hpp"
#include "Platform/Environment.hpp"
#include "Platform/Keychain.hpp"

namespace orvanta {

// Control keys as keychain items: one per credential, under one service, with the credential's
// lower-case UUID text as the account so that any spelling of the identifier names the same item.
class DeviceControlCredentialStore final : public DeviceControlCredentialStoring {
public:
    static constexpr std::string_view baseService = "org.velmark.orvanta.control-credentials";

    // A side-by-side instance (ORVANTA_INSTANCE set and not empty) keeps its keys apart.
    DeviceControlCredentialStore(std::shared_ptr<platform::Keychain> keychain,
                                 const platform::Environment& environment);

    const std::string& service() const { return service_; }

    std::expected<void, DeviceControlCredentialStoreError> saveKey(std::span<const std::uint8_t> key,
                                                                   std::string_view credentialID) override;
    std::expected<base::Bytes, DeviceControlCredentialStoreError> loadKey(
        std::string_view credentialID) const override;
    std::expected<void, DeviceControlCredentialStoreError> deleteKey(std::string_view credentialID) override;
    std::expected<void, DeviceControlCredentialStoreError> deleteAllKeys() override;
    // Accounts that are not a credential identifier's canonical text are not this store's and are left out.
    std::expected<std::vector<std::string>, DeviceControlCredentialStoreError> storedCredentialIDs()
        const override;

private:
    std::shared_ptr<platform::Keychain> keychain_;
    std::string service_;
};

}  // namespace orvanta
