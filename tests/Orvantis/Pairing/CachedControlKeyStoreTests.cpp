/*
 * Checks a key cache that sits in front of the keychain: a loaded key, and the signing key made
 * from it, are served from memory afterwards, while saves and deletes go through to the keychain
 * and update memory with it. Each test builds a Fixture that chains an in-memory keychain, the
 * credential store over it and the cache on top. The tests then add items behind the cache's back
 * or inject keychain failures, so that the result of a load shows whether it came from memory or
 * from the keychain.
 */
#include <gtest/gtest.h>

#include <memory>

#include "Orvantis/Pairing/CachedControlKeyStore.hpp"
#include "Orvantis/Pairing/DeviceControlCredentialStore.hpp"
#include "Platform/Simulated/MemoryKeychain.hpp"

namespace {

using namespace orvanta;
using platform::KeychainStatus;
using Operation = platform::MemoryKeychain::Operation;

const std::string cachedCredential = "0f0e0d0c-0b0a-4908-8706-050403020100";
const std::string credentialUpper = "0F0E0D0C-0B0A-4908-8706-050403020100";
const std::string otherKey = "1f0e0d0c-0b0a-4908-8706-050403020100";

base::Bytes cachedKey(std::uint8_t fill) {
    return base::Bytes(32, fill);
}

// Members are built in the order written and each store takes the one before it, so `keychain` and
// `environment` must stay above `keychainStore`, and that above `store`.
struct Fixture {
    std::shared_ptr<platform::MemoryKeychain> keychain = std::make_shared<platform::MemoryKeychain>();
    platform::FixedEnvironment environment;
    std::shared_ptr<DeviceControlCredentialStore> keychainStore =
        std::make_shared<DeviceControlCredentialStore>(keychain, environment);
    CachedControlKeyStore store{keychainStore};

    // From here on every keychain read fails, so a key that still loads came from memory.
    void breakReads() { keychain->injectFailure(Operation::read, KeychainStatus::failure, 1000); }
};

TEST(CachedControlKeyStore, AKeyIsReadOnceAndEverySpellingSharesIt) {
    Fixture f;
    // Added straight to the keychain, so the cache starts empty and the load below has to fetch
    // it. The item is filed in lower case but asked for in upper case, so the id must be
    // normalised before the lookup.
    ASSERT_EQ(f.keychain->add(f.keychainStore->service(), cachedCredential, cachedKey(1)),
              KeychainStatus::success);
    ASSERT_EQ(f.store.loadKey(credentialUpper), cachedKey(1));
    f.breakReads();
    EXPECT_EQ(f.store.loadKey(cachedCredential), cachedKey(1));
    EXPECT_EQ(f.store.loadKey(credentialUpper), cachedKey(1));
    EXPECT_EQ(f.store.loadKey("not a uuid"),
              std::unexpected(DeviceControlCredentialStoreError::invalidCredentialID()));
}

TEST(CachedControlKeyStore, WritesThroughTheStoreReplaceTheKeyInMemoryAtOnce) {
    Fixture f;
    ASSERT_TRUE(f.store.saveKey(cachedKey(1), cachedCredential));
    ASSERT_TRUE(f.store.saveKey(cachedKey(2), otherKey));
    f.breakReads();
    EXPECT_EQ(f.store.loadKey(cachedCredential), cachedKey(1));  // a save fills the cache

    // A separate entry for the upper-case spelling would leave key 1 in memory for the lower-case
    // one. Reads still fail here, so key 3 comes from the save itself.
    ASSERT_TRUE(f.store.saveKey(cachedKey(3), credentialUpper));
    EXPECT_EQ(f.store.loadKey(cachedCredential), cachedKey(3));

    // Reads must work again before the deleted key is looked up, or the load would report the
    // injected failure and not the missing item.
    f.keychain->clearFailures();
    EXPECT_EQ(f.keychain->read(f.keychainStore->service(), cachedCredential), cachedKey(3));
    ASSERT_TRUE(f.store.deleteKey(credentialUpper));
    EXPECT_EQ(f.store.loadKey(cachedCredential).error().status, -25300);
    EXPECT_EQ(f.store.loadKey(otherKey), cachedKey(2));

    ASSERT_TRUE(f.store.deleteAllKeys());
    EXPECT_EQ(f.store.loadKey(otherKey).error().status, -25300);
}

TEST(CachedControlKeyStore, FailuresAreNeverRemembered) {
    Fixture f;
    ASSERT_TRUE(f.store.saveKey(cachedKey(1), cachedCredential));

    // A save that fails leaves the keychain's key, which is read afresh.
    f.keychain->injectFailure(Operation::update, KeychainStatus::failure);
    EXPECT_FALSE(f.store.saveKey(cachedKey(2), cachedCredential));
    // Without a count, one failure is injected. Had the failed save left a key in memory, this
    // load would succeed without reaching the keychain.
    f.keychain->injectFailure(Operation::read, KeychainStatus::failure);
    EXPECT_FALSE(f.store.loadKey(cachedCredential));  // a failed read is not kept either
    EXPECT_EQ(f.store.loadKey(cachedCredential), cachedKey(1));

    // A delete that fails may have left the item: it too is read afresh.
    f.keychain->injectFailure(Operation::remove, KeychainStatus::failure);
    EXPECT_FALSE(f.store.deleteKey(cachedCredential));
    // This save puts `otherKey` in memory, so its failed load at the end shows that even a failed
    // deleteAllKeys empties the cache. The two injected read failures serve one load each.
    ASSERT_TRUE(f.store.saveKey(cachedKey(4), otherKey));
    f.keychain->injectFailure(Operation::remove, KeychainStatus::failure);
    EXPECT_FALSE(f.store.deleteAllKeys());
    f.keychain->injectFailure(Operation::read, KeychainStatus::failure, 2);
    EXPECT_FALSE(f.store.loadKey(cachedCredential));
    EXPECT_FALSE(f.store.loadKey(otherKey));
}

// The key set up for signatures is kept with the key and goes wherever the key goes.
TEST(CachedControlKeyStore, TheSigningKeyFollowsTheKey) {
    Fixture f;
    // Identifies the key behind a signing key by its effect: the tag over "m" must equal an HMAC
    // computed directly from the expected key bytes.
    const auto signs = [&](const std::string& id, std::uint8_t fill) {
        auto signing = f.store.loadSigningKey(id);
        return signing &&
               (*signing)->tag(base::asBytes("m")) == base::hmacSha256(cachedKey(fill), base::asBytes("m"));
    };
    ASSERT_TRUE(f.store.saveKey(cachedKey(1), cachedCredential));
    ASSERT_TRUE(f.keychain->add(f.keychainStore->service(), otherKey, cachedKey(2)) ==
                KeychainStatus::success);
    EXPECT_TRUE(signs(cachedCredential, 1));
    EXPECT_TRUE(signs(otherKey, 2)) << "read from the keychain on first use";
    f.breakReads();
    EXPECT_EQ(*f.store.loadSigningKey(credentialUpper), *f.store.loadSigningKey(cachedCredential))
        << "set up once";

    f.keychain->clearFailures();
    ASSERT_TRUE(f.store.saveKey(cachedKey(3), credentialUpper));
    EXPECT_TRUE(signs(cachedCredential, 3)) << "replaced by a save";
    ASSERT_TRUE(f.store.deleteKey(cachedCredential));
    EXPECT_FALSE(f.store.loadSigningKey(cachedCredential)) << "gone with a delete";
    ASSERT_TRUE(f.store.deleteAllKeys());
    EXPECT_FALSE(f.store.loadSigningKey(otherKey)) << "gone with every key";
    EXPECT_FALSE(f.store.loadSigningKey("not a uuid"));
}

}  // namespace
