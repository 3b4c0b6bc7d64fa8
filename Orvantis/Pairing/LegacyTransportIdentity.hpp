#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

#include "Platform/Keychain.hpp"

namespace orvanta {

// The key, certificate and files of the transport identity the Mac used before control keys.
// Nothing reads them any more; they are removed whenever the trust data is wiped.
class LegacyTransportIdentity {
public:
    static constexpr std::string_view privateKeyTag = "com.velmark.orvanta.quic.privatekey";
    static constexpr std::string_view certificateServices[] = {"com.velmark.orvanta.quic.certificate",
                                                               "org.velmark.orvanta.quic.certificate"};
    static constexpr std::string_view privateKeyFileName = "org.velmark.orvanta.quic.privatekey.key";
    static constexpr std::string_view certificateFileName = "org.velmark.orvanta.quic.certificate.der";

    // `applicationFolder` is the application's own support folder, where the files were kept.
    LegacyTransportIdentity(std::shared_ptr<platform::Keychain> keychain,
                            std::filesystem::path applicationFolder);

    // The private key first, then both certificate services; the first failure stops the rest.
    std::expected<void, platform::KeychainStatus> removeKeychainItems();
    // Both files, each attempted; a missing file or a failed removal is ignored.
    void removeFiles();

private:
    std::shared_ptr<platform::Keychain> keychain_;
    std::filesystem::path applicationFolder_;
};

}  // namespace orvanta
