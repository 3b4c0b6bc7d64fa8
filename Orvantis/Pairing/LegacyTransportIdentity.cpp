/*
 * Wipes the old transport identity from the two places that held it, the keychain and the
 * application folder. The two methods do not depend on each other: the keychain one reports its
 * status, the file one reports nothing.
 */
#include "Orvantis/Pairing/LegacyTransportIdentity.hpp"

#include "Orvantis/Pairing/KeychainServiceRemoval.hpp"

namespace orvanta {

LegacyTransportIdentity::LegacyTransportIdentity(std::shared_ptr<platform::Keychain> keychain,
                                                 std::filesystem::path applicationFolder)
    : keychain_(std::move(keychain)), applicationFolder_(std::move(applicationFolder)) {}

std::expected<void, platform::KeychainStatus> LegacyTransportIdentity::removeKeychainItems() {
    // Our keychain holds only generic items, so the tagged private key lives under its tag as service.
    for (auto service : {privateKeyTag, certificateServices[0], certificateServices[1]}) {
        auto status = removeAllKeychainItems(*keychain_, service);
        if (status != platform::KeychainStatus::success) return std::unexpected(status);
    }
    return {};
}

void LegacyTransportIdentity::removeFiles() {
    std::error_code ignored;
    // With an error code passed in, remove reports a file system error there instead of throwing,
    // so the second file is still tried.
    std::filesystem::remove(applicationFolder_ / privateKeyFileName, ignored);
    std::filesystem::remove(applicationFolder_ / certificateFileName, ignored);
}

}  // namespace orvanta
