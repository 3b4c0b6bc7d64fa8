/*
 * Exercises the credential store over an in-memory keychain, looking at each result both through
 * the store and directly in the keychain, so the account spelling and the item count are checked
 * as well as the returned keys. Injected keychain failures show which operation a call reaches and
 * what is left behind when it fails. Every test builds its own keychain, so nothing carries over
 * between tests.
 */
#include <gtest/gtest.h>

#include <memory>

#include "Orvantis/Pairing/DeviceControlCredentialStore.hpp"
#include "Platform/Simulated/MemoryKeychain.hpp"

namespace {

using namespace orvanta;
using Error = DeviceControlCredentialStoreError;
using platform::KeychainStatus;
using Operation = platform::MemoryKeychain::Operation;

// Both constants spell the same UUID and differ in letter case only.
const std::string storedCredential = "0f0e0d0c-0b0a-4908-8706-050403020100";
const std::string storedCredentialUpper = "0F0E0D0C-0B0A-4908-8706-050403020100";

base::Bytes keyBytes(std::size_t size, std::uint8_t fill) {
    return base::Bytes(size, fill);
}

struct StoreFixture {
    // Declaration order matters here: the store is initialised from the keychain and the
    // environment, so both must come before it.
    std::shared_ptr<platform::MemoryKeychain> keychain = std::make_shared<platform::MemoryKeychain>();
    platform::FixedEnvironment environment;
    DeviceControlCredentialStore store{keychain, environment};
};

TEST(DeviceControlCredentialStore, OneItemPerCredentialWhateverTheLetterCase) {
    StoreFixture f;
    ASSERT_TRUE(f.store.saveKey(keyBytes(32, 1), storedCredential));
    // Saving under the upper-case spelling must overwrite the first item: the count stays at 1 and
    // key 2 replaces key 1.
    ASSERT_TRUE(f.store.saveKey(keyBytes(32, 2), storedCredentialUpper));
    EXPECT_EQ(f.keychain->size(), 1u);
    EXPECT_EQ(f.store.loadKey(storedCredential), keyBytes(32, 2));
    // Goes round the store on purpose, because loadKey would find the item under any account
    // spelling it uses itself.
    EXPECT_EQ(f.keychain->read(f.store.service(), storedCredential), keyBytes(32, 2))
        << "account is the lower-case text";

    // 32 bytes is a minimum and not a fixed length, so a 64-byte key is accepted as a replacement.
    ASSERT_TRUE(f.store.saveKey(keyBytes(64, 3), storedCredential));
    EXPECT_EQ(f.store.loadKey(storedCredentialUpper), keyBytes(64, 3));
}

TEST(DeviceControlCredentialStore, ShortKeysAreNeitherStoredNorReturned) {
    StoreFixture f;
    // 31 bytes is one short of the smallest key the other tests save.
    EXPECT_EQ(f.store.saveKey(keyBytes(31, 1), storedCredential), std::unexpected(Error::invalidData()));
    EXPECT_EQ(f.store.saveKey({}, storedCredential), std::unexpected(Error::invalidData()));
    EXPECT_EQ(f.keychain->size(), 0u);

    // Placed in the keychain directly, since saveKey would refuse it; loadKey has to check the
    // length on its own.
    ASSERT_EQ(f.keychain->add(f.store.service(), storedCredential, keyBytes(31, 1)), KeychainStatus::success);
    EXPECT_EQ(f.store.loadKey(storedCredential), std::unexpected(Error::invalidData()));
}

TEST(DeviceControlCredentialStore, MissingItems) {
    StoreFixture f;
    auto missing = f.store.loadKey(storedCredential);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().status, -25300);
    EXPECT_EQ(missing.error().describe(), "Control credential Keychain error: -25300");
    // Deleting what is not there succeeds, unlike loading it, so a deletion can be repeated
    // without special handling.
    EXPECT_TRUE(f.store.deleteKey(storedCredential));
    EXPECT_TRUE(f.store.deleteAllKeys());
}

TEST(DeviceControlCredentialStore, IdentifiersThatAreNotUuidsNeverReachTheKeychain) {
    StoreFixture f;
    // Any keychain call would fail loudly, so a wrong code path shows up as a keychain error.
    for (auto operation : {Operation::add, Operation::read, Operation::remove}) {
        // A count of ten outlasts the four identifiers tried below, so the failures are still
        // armed for the last one.
        f.keychain->injectFailure(operation, KeychainStatus::failure, 10);
    }
    // The last entry is a valid UUID inside braces: only the plain hyphenated form is accepted.
    for (const auto* id :
         {"phone", "0f0e0d0c0b0a490887060504030201000", "", "{0f0e0d0c-0b0a-4908-8706-050403020100}"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(f.store.saveKey(keyBytes(32, 1), id), std::unexpected(Error::invalidCredentialID()));
        EXPECT_EQ(f.store.loadKey(id), std::unexpected(Error::invalidCredentialID()));
        EXPECT_EQ(f.store.deleteKey(id), std::unexpected(Error::invalidCredentialID()));
    }
    EXPECT_EQ(Error::invalidCredentialID().describe(), "Invalid control credential identifier");
    EXPECT_EQ(Error::invalidData().describe(), "Control credential data is invalid");
}

TEST(DeviceControlCredentialStore, KeychainFailuresSurfaceWithTheirStatus) {
    StoreFixture f;
    // The item must exist first, so that the next save takes the update path where the failure is
    // armed.
    ASSERT_TRUE(f.store.saveKey(keyBytes(32, 1), storedCredential));
    f.keychain->injectFailure(Operation::update, KeychainStatus::failure);
    auto save = f.store.saveKey(keyBytes(32, 2), storedCredential);
    ASSERT_FALSE(save);
    EXPECT_EQ(save.error().kind, Error::Kind::keychain);
    // A failed update leaves the earlier key readable.
    EXPECT_EQ(f.store.loadKey(storedCredential), keyBytes(32, 1));

    f.keychain->injectFailure(Operation::remove, KeychainStatus::failure);
    EXPECT_FALSE(f.store.deleteKey(storedCredential));
    // Armed again because the deletion above has used up the first failure.
    f.keychain->injectFailure(Operation::remove, KeychainStatus::failure);
    EXPECT_FALSE(f.store.deleteAllKeys());
    EXPECT_EQ(f.keychain->size(), 1u);
}

TEST(DeviceControlCredentialStore, InstancesKeepTheirKeysApart) {
    auto keychain = std::make_shared<platform::MemoryKeychain>();
    platform::FixedEnvironment plain;
    // An instance variable that is set but empty must act like an absent one, giving the same
    // service name.
    platform::FixedEnvironment empty({{"ORVANTA_INSTANCE", ""}});
    platform::FixedEnvironment second({{"ORVANTA_INSTANCE", "b2"}});
    DeviceControlCredentialStore plainStore(keychain, plain);
    DeviceControlCredentialStore emptyStore(keychain, empty);
    DeviceControlCredentialStore secondStore(keychain, second);

    EXPECT_EQ(plainStore.service(), "org.velmark.orvanta.control-credentials");
    EXPECT_EQ(emptyStore.service(), "org.velmark.orvanta.control-credentials");
    EXPECT_EQ(secondStore.service(), "org.velmark.orvanta.control-credentials.instanceb2");

    ASSERT_TRUE(plainStore.saveKey(keyBytes(32, 1), storedCredential));
    ASSERT_TRUE(secondStore.saveKey(keyBytes(32, 2), storedCredential));
    // The plain and empty stores share a service, so a key saved by one loads through the other,
    // while the second instance holds its own key for the same credential.
    EXPECT_EQ(emptyStore.loadKey(storedCredential), keyBytes(32, 1));

    // The plain service name is a prefix of the instance's name, so a deletion that matched by
    // prefix would wipe both.
    ASSERT_TRUE(plainStore.deleteAllKeys());
    EXPECT_FALSE(plainStore.loadKey(storedCredential));
    EXPECT_EQ(secondStore.loadKey(storedCredential), keyBytes(32, 2));
    // Restores the key deleted above, so that the check can run in the other direction.
    ASSERT_TRUE(plainStore.saveKey(keyBytes(32, 1), storedCredential));
    ASSERT_TRUE(secondStore.deleteAllKeys());
    EXPECT_EQ(plainStore.loadKey(storedCredential), keyBytes(32, 1));
}

}  // namespace
