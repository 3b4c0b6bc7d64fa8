/*
 * Checks the stored side of pairing: which defaults keys are used, when old trust is migrated
 * away, what a load accepts, and how phones are recorded, looked up, removed and reset. Most tests
 * seed a document and its key, set the trust markers if the launch should load them, then launch
 * and compare the manager with the keychain and defaults. Migration and reset delete keys first
 * and may fail; the manager then stays not ready, writes no document, and a pending marker makes
 * the next attempt start over. The Mac identifier outlives all of this, even when the rest of the
 * document is dropped.
 */
#include <gtest/gtest.h>

#include <optional>

#include "Base/DeviceIdentifier.hpp"
#include "PairingManagerFixture.hpp"

namespace {

using namespace orvanta;
using namespace pairingtest;
using platform::KeychainStatus;
using Operation = platform::MemoryKeychain::Operation;

TEST(PairingManager, DefaultsKeysFollowTheInstance) {
    struct Case {
        std::optional<std::string> instance;
        std::string key;
    };
    // An unset instance and an empty one differ: the first keeps the plain key, the second still
    // adds the ".instance" suffix.
    for (const auto& testCase : std::vector<Case>{{std::nullopt, "Orvanta.PairingData"},
                                                  {"", "Orvanta.PairingData.instance"},
                                                  {"7", "Orvanta.PairingData.instance7"}}) {
        PairingManagerFixture f;
        // The environment has to be filled before launch(), which hands it to the manager.
        if (testCase.instance) f.environment.set("ORVANTA_INSTANCE", *testCase.instance);
        auto& manager = f.launch();
        EXPECT_EQ(manager.userDefaultsKey(), testCase.key);
        EXPECT_EQ(manager.trustSchemaKey(), testCase.key + ".TrustSchemaVersion");
        EXPECT_EQ(manager.trustEpochKey(), testCase.key + ".TrustSchemaEpoch");
        EXPECT_EQ(manager.trustCleanupPendingKey(), testCase.key + ".TrustCleanupPending");
        // Read directly, because stored() looks only under the default key.
        EXPECT_TRUE(f.defaults->data(testCase.key)) << "the migration writes under the instance's key";
    }
}

TEST(PairingManager, FirstLaunchMigratesToAnEmptyCurrentStore) {
    PairingManagerFixture f;
    // A leftover control key and two legacy items, under a com and an org service name, must all
    // be gone after the migration.
    f.keychain->add(f.credentials->service(), credential, keyOf(1));
    f.keychain->add("com.velmark.orvanta.quic.privatekey", "k", keyOf(2));
    f.keychain->add("org.velmark.orvanta.quic.certificate", "c", keyOf(3));
    auto& manager = f.launch();

    EXPECT_TRUE(manager.isTrustSchemaReady.get());
    EXPECT_EQ(f.keychain->size(), 0u);
    EXPECT_EQ(f.defaults->integer("Orvanta.PairingData.TrustSchemaVersion"), 2);
    EXPECT_EQ(f.defaults->string("Orvanta.PairingData.TrustSchemaEpoch"), "pure-v2-single-channel-1");
    // Asks for the object, not a boolean, so the marker must be absent and not merely false.
    EXPECT_FALSE(f.defaults->object("Orvanta.PairingData.TrustCleanupPending"));
    auto document = f.stored();
    EXPECT_EQ(document.schemaVersion, 2);
    EXPECT_EQ(document.macID, manager.deviceUUID());
    // Normalizing changes nothing, so the new identifier was already in normal form.
    EXPECT_EQ(base::normalizedDeviceIdentifier(manager.deviceUUID()), manager.deviceUUID());
    EXPECT_TRUE(document.pairedDevices.empty());
    EXPECT_EQ(f.credentialSetChanges, 0);
}

TEST(PairingManager, OutdatedTrustIsDiscardedButTheMacIdentifierStays) {
    struct Case {
        const char* name;
        std::function<void(PairingManagerFixture&)> markers;
        bool olderLayout;
    };
    // The marker cases start from valid trust and spoil one value each, so version, epoch and
    // pending marker are each shown to force a migration alone.
    std::vector<Case> cases = {
        {"no markers", [](PairingManagerFixture&) {}, false},
        {"version 1",
         [](PairingManagerFixture& f) {
             f.markTrustCurrent();
             f.defaults->set("Orvanta.PairingData.TrustSchemaVersion", 1);
         },
         false},
        {"another epoch",
         [](PairingManagerFixture& f) {
             f.markTrustCurrent();
             f.defaults->set("Orvanta.PairingData.TrustSchemaEpoch", "pure-v2");
         },
         false},
        {"cleanup still pending",
         [](PairingManagerFixture& f) {
             // Version and epoch are both right here; an unfinished cleanup still outweighs them.
             f.markTrustCurrent();
             f.defaults->set("Orvanta.PairingData.TrustCleanupPending", true);
         },
         false},
        {"older layout with uuid only", [](PairingManagerFixture&) {}, true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        PairingManagerFixture f;
        if (testCase.olderLayout) {
            // Written as raw bytes because the current type cannot express this layout. The
            // identifier is in upper case while macID is lower, so the check below also covers
            // normalizing it.
            f.defaults->setData("Orvanta.PairingData",
                                base::toBytes(R"({"uuid":"0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D"})"));
        } else {
            f.store(f.pairedDocument());
        }
        // Markers are set after the document and before the launch, which reads both.
        testCase.markers(f);
        auto& manager = f.launch();
        EXPECT_EQ(manager.deviceUUID(), macID);
        EXPECT_TRUE(manager.pairedDevices->empty());
        EXPECT_FALSE(manager.controlPSK(phone));
        EXPECT_EQ(f.keychain->size(), 0u);
        EXPECT_TRUE(f.stored().pairedDevices.empty());
        EXPECT_EQ(f.stored().macID, macID);
    }
}

TEST(PairingManager, LoadKeepsValidRecordsAndAuditsKeys) {
    PairingManagerFixture f;
    auto data = f.pairedDocument();
    // The device with an invalid identifier is dropped on load, but the equally invalid mapping is
    // kept. Loading filters the device list only.
    data.pairedDevices.push_back(PairingManagerFixture::device("not-a-uuid"));
    data.credentialIDsByDeviceID["junk"] = "junk";
    f.store(data);
    f.markTrustCurrent();
    auto& manager = f.launch();
    ASSERT_EQ(manager.pairedDevices->size(), 1u);
    EXPECT_EQ(manager.pairedDevices->front(), data.pairedDevices.front());
    EXPECT_EQ(manager.deviceControlCredentialIDs(), data.credentialIDsByDeviceID) << "mapping kept as stored";
    EXPECT_TRUE(manager.isPaired.get());
    EXPECT_EQ(f.credentialSetChanges, 0);
}

TEST(PairingManager, PhonesWithoutAUsableKeyDoNotCountAsPaired) {
    struct Case {
        const char* name;
        std::function<void(PairingManagerFixture&, PairingDataV2&)> damage;
    };
    // Three ways for a listed phone to lack a usable key: no credential id, an id without a key,
    // and a key that cannot be read.
    std::vector<Case> cases = {
        {"no mapping", [](PairingManagerFixture&, PairingDataV2& d) { d.credentialIDsByDeviceID.clear(); }},
        {"key gone", [](PairingManagerFixture& f,
                        PairingDataV2&) { f.keychain->remove(f.credentials->service(), credential); }},
        {"key unreadable",
         [](PairingManagerFixture& f, PairingDataV2&) {
             // One hundred failures, so that repeated reads during the launch do not get past the
             // fault.
             f.keychain->injectFailure(Operation::read, KeychainStatus::failure, 100);
         }},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        PairingManagerFixture f;
        auto data = f.pairedDocument();
        // Runs before store(), since one of the cases edits the document itself.
        testCase.damage(f, data);
        f.store(data);
        f.markTrustCurrent();
        auto& manager = f.launch();
        EXPECT_EQ(manager.pairedDevices->size(), 1u) << "nothing is repaired";
        EXPECT_FALSE(manager.isPaired.get());
        f.keychain->clearFailures();
        // This phone has no key either, yet recording it makes the store count as paired: the key
        // check belongs to loading, not to recording.
        manager.recordPairedDevice(PairingManagerFixture::device(otherPhone));
        EXPECT_TRUE(manager.isPaired.get());
    }
}

TEST(PairingManager, UnreadableCurrentDocumentStartsEmptyWithoutRewriting) {
    PairingManagerFixture f;
    auto data = f.pairedDocument();
    // The markers are current but the document carries another version, so no migration runs and
    // decoding fails instead.
    data.schemaVersion = 3;
    f.store(data);
    f.markTrustCurrent();
    // Raw bytes are compared, because stored() turns an unreadable document into a placeholder.
    auto before = f.defaults->data("Orvanta.PairingData");
    auto& manager = f.launch();
    EXPECT_TRUE(manager.isTrustSchemaReady.get());
    EXPECT_TRUE(manager.pairedDevices->empty());
    EXPECT_FALSE(manager.isPaired.get());
    EXPECT_EQ(manager.deviceUUID(), macID) << "the identifier is still read from the stored bytes";
    EXPECT_EQ(f.defaults->data("Orvanta.PairingData"), before);
    // The first change replaces the unreadable document with a version 2 one, so its old contents
    // are gone from then on.
    manager.recordPairedDevice(PairingManagerFixture::device(phone));
    EXPECT_EQ(f.stored().schemaVersion, 2);
}

TEST(PairingManager, FailedKeyDeletionLeavesTheMigrationToBeRetried) {
    // The migration removes control keys and legacy items, and a failure in either must leave it
    // unfinished.
    for (auto failing : {std::string("control keys"), std::string("legacy items")}) {
        SCOPED_TRACE(failing);
        PairingManagerFixture f;
        auto data = f.pairedDocument();
        f.store(data);
        f.keychain->add("com.velmark.orvanta.quic.privatekey", "k", keyOf(2));
        // With no control key stored, the one removal attempted is the legacy key's.
        if (failing == "legacy items") f.keychain->remove(f.credentials->service(), credential);
        // Fails a single removal, so the second launch below can succeed without clearing
        // anything.
        f.keychain->injectFailure(Operation::remove, KeychainStatus::failure);
        auto& manager = f.launch();
        EXPECT_FALSE(manager.isTrustSchemaReady.get());
        EXPECT_TRUE(manager.pairedDevices->empty());
        EXPECT_FALSE(manager.isPaired.get());
        EXPECT_TRUE(f.defaults->boolean("Orvanta.PairingData.TrustCleanupPending"));
        // The document is not replaced until the keys are gone, so the retry can still take the
        // Mac identifier from it.
        EXPECT_EQ(f.stored(), data) << "the stored document is left as it was";

        // The next launch runs the whole migration again.
        auto& next = f.launch();
        EXPECT_TRUE(next.isTrustSchemaReady.get());
        EXPECT_EQ(f.keychain->size(), 0u);
        EXPECT_FALSE(f.defaults->boolean("Orvanta.PairingData.TrustCleanupPending"));
        EXPECT_EQ(next.deviceUUID(), macID);
    }
}

TEST(PairingManager, ReadyStoreDoesNotMigrateAgain) {
    PairingManagerFixture f;
    f.store(f.pairedDocument());
    f.markTrustCurrent();
    auto& manager = f.launch();
    // Injected after the launch: a repeated migration would have to list or delete keys and would
    // run into these failures.
    f.keychain->injectFailure(Operation::remove, KeychainStatus::failure, 100);
    f.keychain->injectFailure(Operation::accounts, KeychainStatus::failure, 100);
    EXPECT_TRUE(manager.ensureTrustSchemaReady());
    EXPECT_EQ(manager.pairedDevices->size(), 1u);
}

TEST(PairingManager, ResetForgetsEverythingButTheMac) {
    PairingManagerFixture f;
    f.store(f.pairedDocument());
    f.markTrustCurrent();
    auto& manager = f.launch();
    ASSERT_TRUE(manager.resetAllPairings());
    // One notification for the whole reset, however much it clears.
    EXPECT_EQ(f.credentialSetChanges, 1);
    EXPECT_EQ(manager.deviceUUID(), macID);
    EXPECT_TRUE(manager.isTrustSchemaReady.get());
    EXPECT_FALSE(manager.isPaired.get());
    EXPECT_EQ(f.keychain->size(), 0u);
    auto document = f.stored();
    EXPECT_EQ(document.macID, macID);
    EXPECT_TRUE(document.pairedDevices.empty());
    EXPECT_TRUE(document.credentialIDsByDeviceID.empty());
}

TEST(PairingManager, FailedResetCallsNoHookAndMigratesNextTime) {
    PairingManagerFixture f;
    f.store(f.pairedDocument());
    f.markTrustCurrent();
    auto& manager = f.launch();
    // Only one removal fails, so the retry further down goes through.
    f.keychain->injectFailure(Operation::remove, KeychainStatus::failure);
    EXPECT_FALSE(manager.resetAllPairings());
    EXPECT_EQ(f.credentialSetChanges, 0);
    EXPECT_FALSE(manager.isTrustSchemaReady.get());
    // The phones are gone from memory although their deletion failed, so the manager does not go
    // on offering trust it was told to forget.
    EXPECT_TRUE(manager.pairedDevices->empty());
    EXPECT_TRUE(f.defaults->boolean("Orvanta.PairingData.TrustCleanupPending"));
    // The same manager can finish the cleanup; no relaunch is needed.
    EXPECT_TRUE(manager.ensureTrustSchemaReady());
    EXPECT_EQ(f.keychain->size(), 0u);
    EXPECT_EQ(f.credentialSetChanges, 0) << "the migration calls no hook";
}

TEST(PairingManager, PersistWritesNothingWhileNotReady) {
    PairingManagerFixture f;
    f.store(f.pairedDocument());
    // No trust markers are set, so the launch tries to migrate, and this failure leaves the
    // manager not ready.
    f.keychain->injectFailure(Operation::remove, KeychainStatus::failure);
    auto& manager = f.launch();
    ASSERT_FALSE(manager.isTrustSchemaReady.get());
    // With the pending marker removed, it cannot be what holds the write back; the manager's own
    // readiness has to.
    f.defaults->remove("Orvanta.PairingData.TrustCleanupPending");
    auto before = f.defaults->data("Orvanta.PairingData");
    manager.recordPairedDevice(PairingManagerFixture::device(otherPhone));
    EXPECT_EQ(f.defaults->data("Orvanta.PairingData"), before);
}

TEST(PairingManager, RecordingAPhoneAgainMergesInPlace) {
    PairingManagerFixture f;
    auto& manager = f.launch();
    auto first = PairingManagerFixture::device(phone, "Old name");
    first.deviceAlias = "Kitchen";
    // Recording returns whether the phone was already known. This one takes index 0, so the merges
    // below must find their record at index 1 and leave it there.
    EXPECT_FALSE(manager.recordPairedDevice(PairingManagerFixture::device(otherPhone)));
    EXPECT_FALSE(manager.recordPairedDevice(first));
    EXPECT_FALSE(manager.recordPairedDevice(PairingManagerFixture::device("not-a-uuid")));

    struct Step {
        std::string name;
        std::optional<std::string> alias;
        std::string expectedName;
        std::optional<std::string> expectedAlias;
    };
    // The steps build on each other. A missing or empty value keeps what is stored, so the second
    // still expects "New name" and "Kitchen"; the third replaces both.
    for (const auto& step : std::vector<Step>{{"New name", std::nullopt, "New name", "Kitchen"},
                                              {"", "", "New name", "Kitchen"},
                                              {"Newer", "Desk", "Newer", "Desk"}}) {
        // Comes with a new random id, an upper-case device id and a later date, none of which may
        // reach the stored record.
        auto again = PairingManagerFixture::device(phoneUpper, step.name);
        again.deviceAlias = step.alias;
        again.pairingDate = PairingDate{999};
        EXPECT_TRUE(manager.recordPairedDevice(again));
        const auto& list = manager.pairedDevices.get();
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(list[1].id, first.id);
        EXPECT_EQ(list[1].deviceId, phone);
        EXPECT_EQ(list[1].pairingDate, first.pairingDate);
        EXPECT_EQ(list[1].deviceName, step.expectedName);
        EXPECT_EQ(list[1].deviceAlias, step.expectedAlias);
    }
    // The same text was recorded before, yet it is added as a fourth entry and reported as new.
    EXPECT_FALSE(manager.recordPairedDevice(PairingManagerFixture::device("not-a-uuid")));
    EXPECT_EQ(manager.pairedDevices->size(), 4u) << "identifiers that are not UUIDs never merge";
    EXPECT_EQ(f.stored().pairedDevices, manager.pairedDevices.get());
    // Recording changes the phone list but no credential, so the credential hook stays silent.
    EXPECT_EQ(f.credentialSetChanges, 0);
}

TEST(PairingManager, RemovingAPhoneForgetsItsRecordMappingAndKey) {
    PairingManagerFixture f;
    auto data = f.pairedDocument();
    // This phone gets neither mapping nor key, so only the first one has a credential to lose.
    data.pairedDevices.push_back(PairingManagerFixture::device(otherPhone));
    f.store(data);
    f.markTrustCurrent();
    auto& manager = f.launch();
    manager.removePairedDevice(phoneUpper);
    ASSERT_EQ(manager.pairedDevices->size(), 1u);
    EXPECT_EQ(manager.pairedDevices->front().deviceId, otherPhone);
    EXPECT_TRUE(manager.deviceControlCredentialIDs().empty());
    EXPECT_FALSE(f.keychain->read(f.credentials->service(), credential));
    EXPECT_EQ(f.stored().pairedDevices.size(), 1u);
    EXPECT_EQ(f.credentialSetChanges, 1);
    // The phone left over has no key but still counts; removal does not repeat the key check made
    // on load.
    EXPECT_TRUE(manager.isPaired.get());

    // With the document deleted, its return proves that the next removal wrote it, although the id
    // matches no phone. The hook fires in that case too.
    f.defaults->remove("Orvanta.PairingData");
    manager.removePairedDevice("33333333-3333-4333-8333-333333333333");
    EXPECT_EQ(f.credentialSetChanges, 2);
    EXPECT_TRUE(f.defaults->data("Orvanta.PairingData")) << "written even when nothing matched";
}

TEST(PairingManager, LookupsAndCommandDeviceResolution) {
    PairingManagerFixture f;
    f.store(f.pairedDocument());
    f.markTrustCurrent();
    auto& manager = f.launch();
    EXPECT_TRUE(manager.pairedDeviceForID(phoneUpper));
    // Only letter case is forgiven: braces or a trailing space make the identifier unknown.
    EXPECT_FALSE(manager.pairedDeviceForID("{" + phone + "}"));
    EXPECT_FALSE(manager.pairedDeviceForID(phone + " "));
    EXPECT_FALSE(manager.pairedDeviceForID(otherPhone));

    struct Case {
        const char* name;
        std::string authenticated;
        std::optional<std::string> message;
        std::optional<std::string> expected;
    };
    // A device is returned only if both ids name the same paired phone, and then in lower case. A
    // message without an id does not fall back to the authenticated one, and two matching ids are
    // not enough when the phone is unpaired.
    std::vector<Case> cases = {
        {"same device", phoneUpper, phone, phone},
        {"message in upper case", phone, phoneUpper, phone},
        {"no device in the message", phone, std::nullopt, std::nullopt},
        {"another device", phone, otherPhone, std::nullopt},
        {"not paired", otherPhone, otherPhone, std::nullopt},
        {"not a UUID", "phone", "phone", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(manager.resolveCommandDeviceID(c.authenticated, c.message), c.expected) << c.name;
}

}  // namespace
