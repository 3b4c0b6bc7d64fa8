/*
 * Checks that cleaning up the legacy transport identity removes its keychain items and files,
 * tolerates their absence and leaves neighbouring data alone.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "Base/Bytes.hpp"
#include "Orvantis/Pairing/LegacyTransportIdentity.hpp"
#include "Platform/Simulated/MemoryKeychain.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace orvanta;
using platform::KeychainStatus;

struct LegacyFixture {
    std::shared_ptr<platform::MemoryKeychain> keychain = std::make_shared<platform::MemoryKeychain>();
    testsupport::TemporaryDirectory folder;
    // Built from the two members above, which therefore have to be declared first.
    LegacyTransportIdentity legacy{keychain, folder.path()};

    // Stores three legacy items, under both the com and org prefixes, and one control credential
    // that must survive: four in all.
    void storeAll() {
        base::Bytes data{1, 2, 3};
        keychain->add("com.velmark.orvanta.quic.privatekey", "key", data);
        keychain->add("com.velmark.orvanta.quic.certificate", "cert", data);
        keychain->add("org.velmark.orvanta.quic.certificate", "cert", data);
        keychain->add("org.velmark.orvanta.control-credentials", "other", data);
    }
};

TEST(LegacyTransportIdentity, RemovesItsItemsAndNothingElse) {
    LegacyFixture f;
    EXPECT_TRUE(f.legacy.removeKeychainItems()) << "nothing to remove is success";
    f.storeAll();
    EXPECT_TRUE(f.legacy.removeKeychainItems());
    EXPECT_EQ(f.keychain->size(), 1u);
    EXPECT_TRUE(f.keychain->read("org.velmark.orvanta.control-credentials", "other"));
}

TEST(LegacyTransportIdentity, FirstFailureStopsTheRest) {
    LegacyFixture f;
    f.storeAll();
    // Only one failure is armed. Had the removal carried on past it, the later items would have
    // gone and the count would be below 4.
    f.keychain->injectFailure(platform::MemoryKeychain::Operation::remove, KeychainStatus::failure);
    auto result = f.legacy.removeKeychainItems();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), KeychainStatus::failure);
    EXPECT_EQ(f.keychain->size(), 4u) << "the certificate items were not attempted";
}

TEST(LegacyTransportIdentity, RemovesFilesQuietly) {
    LegacyFixture f;
    f.legacy.removeFiles();  // neither file present
    std::ofstream(f.folder.path() / "org.velmark.orvanta.quic.certificate.der") << "der";
    // An unrelated file in the same folder shows that files are removed by name and the folder is
    // not emptied.
    std::ofstream(f.folder.path() / "keep.txt") << "x";
    f.legacy.removeFiles();
    EXPECT_FALSE(std::filesystem::exists(f.folder.path() / "org.velmark.orvanta.quic.certificate.der"));
    EXPECT_TRUE(std::filesystem::exists(f.folder.path() / "keep.txt"));
}

}  // namespace
