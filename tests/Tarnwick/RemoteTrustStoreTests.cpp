/*
 * Tests how the trust store keeps the host identity, the paired controllers and the pairing
 * cooldown as one JSON item in a keychain. Most cases use a keychain in memory, which lets them
 * plant raw content behind the store's back or make single operations fail; the last one uses real
 * files to check permissions. Loading does the validation: it creates an identity when no item
 * exists, and otherwise returns the snapshot or an error that tells unreadable text from broken
 * rules.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "Base/Bytes.hpp"
#include "Base/Json.hpp"
#include "Platform/Linux/FileKeychain.hpp"
#include "Platform/Simulated/MemoryKeychain.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Tarnwick/CompanionCrypto.hpp"
#include "Tarnwick/RemoteTrustStore.hpp"
#include "TestBytes.hpp"

namespace {

using platform::KeychainStatus;
using platform::MemoryKeychain;
using tarnwick::KeychainRemoteTrustStore;
using tarnwick::PairedRemoteController;
using tarnwick::RemoteProtocolError;
using tarnwick::RemoteTrustSnapshot;

constexpr const char* service = "org.velmark.Orvanta.appletv-remote.v1";

// The key size is a parameter so that tests can build controllers with keys one byte too short or
// too long.
PairedRemoteController controller(std::string id, std::size_t keySize = 32, std::string name = "iPhone") {
    return {std::move(id), std::move(name), base::Bytes(keySize, 0x07)};
}

struct TrustStore : ::testing::Test {
    // Must stay above the store, which is constructed from it.
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    KeychainRemoteTrustStore store{keychain, service};

    // Writes past the store, so content that the store itself would not produce can be planted. It
    // adds an item and does not update one, so tests that plant several in turn remove the
    // previous one first.
    void storeRaw(std::string_view json) {
        ASSERT_EQ(keychain->add(service, KeychainRemoteTrustStore::account, base::asBytes(json)),
                  KeychainStatus::success);
    }

    void storeSnapshot(const RemoteTrustSnapshot& snapshot) {
        storeRaw(*base::encodeJson(tarnwick::toJson(snapshot)));
    }

    // Each call makes a new identity, so two results are not equal. The empty controller name is
    // deliberate: a name may be empty, unlike an id.
    RemoteTrustSnapshot validSnapshot() {
        return {tarnwick::makeRemoteIdentity(), {controller("phone-1", 32, "")}};
    }
};

TEST_F(TrustStore, TheFirstLoadMakesAndKeepsAnIdentity) {
    const auto first = store.load();
    ASSERT_TRUE(first.has_value());
    const auto& identifier = first->identity.identifier;
    EXPECT_EQ(identifier.size(), 32u);
    EXPECT_TRUE(std::all_of(identifier.begin(), identifier.end(),
                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }));
    EXPECT_EQ(first->identity.signingKey.size(), 32u);
    EXPECT_TRUE(tarnwick::ed25519PublicKey(first->identity.signingKey).has_value());
    EXPECT_TRUE(first->controllers.empty());
    // The second load must find the stored item; a fresh identity would differ from the first.
    EXPECT_EQ(store.load(), first);
}

TEST_F(TrustStore, SavedControllersComeBack) {
    auto snapshot = *store.load();
    snapshot.controllers.push_back(controller("phone-1"));
    ASSERT_TRUE(store.save(snapshot).has_value());
    EXPECT_EQ(store.load(), snapshot);
    snapshot.controllers.clear();
    ASSERT_TRUE(store.save(snapshot).has_value());
    EXPECT_EQ(store.load(), snapshot);
    // Repeated saves replace the one item and do not pile up new ones.
    EXPECT_EQ(keychain->size(), 1u);
}

TEST_F(TrustStore, ThePairingCooldownIsKeptBesideThePhonesAndItemsWithoutOneStillRead) {
    // Reads the stored text directly, since a round trip through the store would not show which
    // keys are written.
    const auto raw = [&] {
        return base::toString(*keychain->read(service, KeychainRemoteTrustStore::account));
    };
    // An item as hosts wrote it before the cooldown was kept: no key, nothing blocked.
    auto snapshot = validSnapshot();
    storeSnapshot(snapshot);
    EXPECT_EQ(raw().find("pairingCooldown"), std::string::npos);
    ASSERT_TRUE(store.load().has_value());
    EXPECT_TRUE(store.load()->cooldown.empty());

    snapshot.cooldown = {3, 1.8e9 + 480};
    ASSERT_TRUE(store.save(snapshot).has_value());
    // The search text stops after the digits of 1.8e9 + 480, so it does not matter whether the
    // number is written with a fraction.
    EXPECT_NE(raw().find("\"pairingCooldown\":{\"blockedUntil\":1800000480"), std::string::npos) << raw();
    EXPECT_EQ(store.load(), snapshot);

    // A cooldown that does not read is dropped alone; the identity and the phones stay.
    for (const char* broken :
         {R"({"failedWindows":-1})", R"({"failedWindows":99})", R"({"failedWindows":"3"})", R"("soon")"}) {
        // Each case starts from a valid item and spoils only the cooldown, so a failed load could
        // not be blamed on anything else.
        auto json = tarnwick::toJson(validSnapshot());
        json["pairingCooldown"] = base::Json::parse(broken);
        keychain->remove(service, KeychainRemoteTrustStore::account);
        storeRaw(*base::encodeJson(json));
        const auto loaded = store.load();
        ASSERT_TRUE(loaded.has_value()) << broken;
        EXPECT_EQ(loaded->controllers.size(), 1u) << broken;
        EXPECT_TRUE(loaded->cooldown.empty()) << broken;
    }
}

// The limit is enforced on loading: 64 controllers are accepted and 65 are refused.
TEST_F(TrustStore, TheControllerLimitIsSixtyFour) {
    auto snapshot = validSnapshot();
    snapshot.controllers.clear();
    for (int i = 0; i < 64; ++i) snapshot.controllers.push_back(controller("phone-" + std::to_string(i)));
    storeSnapshot(snapshot);
    EXPECT_TRUE(store.load().has_value());

    snapshot.controllers.push_back(controller("phone-64"));
    // Saving does not check the count, so this succeeds and the item can no longer be loaded. Code
    // that adds controllers has to respect the limit before it saves.
    ASSERT_TRUE(store.save(snapshot).has_value());
    EXPECT_EQ(store.load(), std::unexpected(RemoteProtocolError::persistence));
}

TEST_F(TrustStore, BrokenInvariantsFailAsPersistence) {
    // Starts from a snapshot that loads and applies one change, so the named rule is the reason
    // for the failure.
    const auto broken = [this](auto change) {
        auto snapshot = validSnapshot();
        change(snapshot);
        return snapshot;
    };
    const std::vector<std::pair<const char*, RemoteTrustSnapshot>> cases{
        {"empty controller id", broken([](auto& s) { s.controllers[0].id = ""; })},
        {"31-byte controller key", broken([](auto& s) { s.controllers[0] = controller("phone", 31); })},
        {"33-byte controller key", broken([](auto& s) { s.controllers[0] = controller("phone", 33); })},
        {"empty identifier", broken([](auto& s) { s.identity.identifier = ""; })},
        {"31-byte signing key", broken([](auto& s) { s.identity.signingKey.resize(31); })},
    };
    for (const auto& [name, snapshot] : cases) {
        keychain->remove(service, KeychainRemoteTrustStore::account);
        // Planted directly, so the result depends on the checks in load alone.
        storeSnapshot(snapshot);
        EXPECT_EQ(store.load(), std::unexpected(RemoteProtocolError::persistence)) << name;
    }
}

// Text that does not parse gives malformed, while a snapshot that parses but breaks a rule gives
// persistence.
TEST_F(TrustStore, ContentThatIsNotASnapshotIsNotAPersistenceFailure) {
    storeRaw("not json");
    EXPECT_EQ(store.load(), std::unexpected(RemoteProtocolError::malformed));
    // Nothing is repaired: the item is still there as it was.
    EXPECT_EQ(base::toString(*keychain->read(service, KeychainRemoteTrustStore::account)), "not json");
}

TEST_F(TrustStore, KeychainFailuresAreReported) {
    // An injected failure is used up by one operation. A failed read must not be taken for a
    // missing item, or a new identity would replace the one that controllers are paired with.
    keychain->injectFailure(MemoryKeychain::Operation::read, KeychainStatus::failure);
    EXPECT_EQ(store.load(), std::unexpected(RemoteProtocolError::persistence));

    // The new identity cannot be stored: nothing is returned.
    keychain->injectFailure(MemoryKeychain::Operation::add, KeychainStatus::failure);
    EXPECT_EQ(store.load(), std::unexpected(RemoteProtocolError::persistence));
    // Also shows that the failed read before it stored nothing.
    EXPECT_EQ(keychain->size(), 0u);

    const auto snapshot = *store.load();
    // An item exists by now, so saving goes through update and not add.
    keychain->injectFailure(MemoryKeychain::Operation::update, KeychainStatus::failure);
    auto changed = snapshot;
    changed.controllers.push_back(controller("phone-2"));
    EXPECT_EQ(store.save(changed), std::unexpected(RemoteProtocolError::persistence));
    // The failed save leaves the earlier item whole, without phone-2.
    EXPECT_EQ(store.load(), snapshot);
}

// Both stores share one keychain and one account name, so the service name alone keeps them apart.
// Without it the second load would return the first identity.
TEST_F(TrustStore, ServicesKeepSeparateItems) {
    KeychainRemoteTrustStore other(keychain, "another.service");
    EXPECT_NE(store.load()->identity, other.load()->identity);
    EXPECT_EQ(keychain->size(), 2u);
}

TEST(TrustStoreFile, TheItemIsPrivateAndHoldsCompactJson) {
    testsupport::TemporaryDirectory folder;
    auto keychain = std::make_shared<platform::FileKeychain>(folder.path() / "keychain");
    KeychainRemoteTrustStore store(keychain, service);
    const auto snapshot = store.load();
    ASSERT_TRUE(snapshot.has_value());
    const auto path = keychain->itemPath(service, KeychainRemoteTrustStore::account);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits that stat also reports. The item holds a signing key, so
    // just its owner may read or write it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
    // The folder needs the execute bit as well, or the owner could not open files in it.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const auto stored = base::toString(*keychain->read(service, KeychainRemoteTrustStore::account));
    EXPECT_EQ(stored.find('\n'), std::string::npos);
    const auto parsed = base::parseJson(stored);
    ASSERT_TRUE(parsed.has_value());
    // The key bytes are stored as text, because JSON has no binary type.
    EXPECT_TRUE((*parsed)["identity"]["signingKey"].is_string());
    // A new store object gives the same snapshot, so nothing depends on state kept in the first
    // one.
    EXPECT_EQ(KeychainRemoteTrustStore(keychain, service).load(), snapshot);
}

}  // namespace
