/*
 * Checks that start-up deletes stored control keys only when it has reliably read which pairings
 * exist. The first test works on real files: it pairs a phone, damages the settings, starts twice
 * and then restores the file, and the key must survive throughout. The other two use the shared
 * fixture to show that an explicit reset clears the blocked state, and that unreferenced keys go
 * only after a document has loaded. Every start is a launch() that builds a new manager over the
 * same stored data.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "PairingManagerFixture.hpp"
#include "Platform/Linux/FileKeychain.hpp"
#include "Support/FileInspection.hpp"
#include "Support/LogCapture.hpp"

namespace {

using namespace orvanta;
using namespace pairingtest;
namespace fs = std::filesystem;

// The real stores on real files, as a launch of the program finds them.
struct OnDisk {
    // Declared first because the paths and the keychain below are built from it, and so that it is
    // destroyed after everything that uses the folder.
    testsupport::TemporaryDirectory root;
    fs::path defaultsFolder = root.path() / "defaults";
    fs::path domainFile = defaultsFolder / "org.velmark.Orvanta.json";
    fs::path copyFile = defaultsFolder / "org.velmark.Orvanta.json.unreadable";
    std::shared_ptr<platform::FileKeychain> keychain =
        std::make_shared<platform::FileKeychain>(root.path() / "keychain");
    platform::FixedEnvironment environment;
    std::shared_ptr<DeviceControlCredentialStore> credentials =
        std::make_shared<DeviceControlCredentialStore>(keychain, environment);
    testsupport::VirtualLoop v;
    std::shared_ptr<platform::UserDefaults> defaults;
    // Declared last, so it is destroyed before the stores it was given.
    std::unique_ptr<PairingManager> manager;

    // Starts the program again: the old manager goes first, then the settings are read anew from
    // the folder. The keychain and the credential store stay the same objects across launches.
    PairingManager& launch() {
        manager.reset();
        defaults = platform::UserDefaults::file(defaultsFolder);
        manager = std::make_unique<PairingManager>(defaults, credentials,
                                                   LegacyTransportIdentity(keychain, root.path() / "legacy"),
                                                   v.clock, environment);
        return *manager;
    }

    // One paired phone with its key, stored by a current-schema run.
    void pairOnePhone() {
        // Run before the key is saved, so this first start never meets a key that no document
        // refers to.
        launch();
        PairingDataV2 data;
        data.macID = macID;
        data.pairedDevices.push_back(PairingManagerFixture::device(phone));
        data.credentialIDsByDeviceID[phone] = credential;
        // A failed assertion here only leaves this function, so the caller checks isPaired
        // afterwards.
        ASSERT_TRUE(credentials->saveKey(keyOf(0xC0), credential));
        defaults->setData("Orvanta.PairingData", *data.encode());
        // Both stamps must be present and current, or the next start would not accept the pairing
        // as it stands.
        defaults->set("Orvanta.PairingData.TrustSchemaVersion", 2);
        defaults->set("Orvanta.PairingData.TrustSchemaEpoch", "pure-v2-single-channel-1");
        manager.reset();
    }

    // Looks for the key's file itself, so the answer doesn't depend on the store under test.
    bool keyOnDisk() const { return fs::exists(keychain->itemPath(credentials->service(), credential)); }
};

// Replaces the whole content; the file is closed when the statement ends, before the next launch
// reads it.
void writeText(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(PairingTrustSafety, SettingsThatCannotBeReadNeverCostThePairings) {
    const struct {
        const char* name;
        std::function<void(OnDisk&)> damage;
        // True where the file as a whole can't be read. Where it is valid JSON and only a stamp is
        // wrong, it stays in place.
        bool copied;  // the settings file is moved aside
    } rows[] = {
        {"truncated",
         [](OnDisk& d) {
             // The text must be read before writeText empties the file. Half of a JSON object has
             // no closing brace and can't parse.
             const auto text = testsupport::fileText(d.domainFile);
             writeText(d.domainFile, text.substr(0, text.size() / 2));
         },
         true},
        {"empty", [](OnDisk& d) { writeText(d.domainFile, ""); }, true},
        {"not an object", [](OnDisk& d) { writeText(d.domainFile, "[]"); }, true},
        {"a folder",
         [](OnDisk& d) {
             fs::remove(d.domainFile);
             fs::create_directory(d.domainFile);
         },
         true},
        {"a FIFO",
         [](OnDisk& d) {
             // Opening a FIFO to read normally waits for a writer, so start-up must notice the
             // file type or this row would hang.
             fs::remove(d.domainFile);
             ASSERT_EQ(::mkfifo(d.domainFile.c_str(), 0600), 0);
         },
         true},
        {"not readable", [](OnDisk& d) { ::chmod(d.domainFile.c_str(), 0); }, true},
        {"schema stamp of another type",
         [](OnDisk& d) {
             auto json = nlohmann::json::parse(testsupport::fileText(d.domainFile));
             // The digit is right but the type is text, and a stamp of the wrong type must not
             // count as a missing one.
             json["Orvanta.PairingData.TrustSchemaVersion"] = "2";
             writeText(d.domainFile, json.dump());
         },
         false},
        {"schema stamp of a newer build",
         [](OnDisk& d) {
             auto json = nlohmann::json::parse(testsupport::fileText(d.domainFile));
             // One above the current version 2: a stamp from a later schema must not be
             // overwritten or taken for an old one.
             json["Orvanta.PairingData.TrustSchemaVersion"] = 3;
             writeText(d.domainFile, json.dump());
         },
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (std::string_view(row.name) == "not readable" && ::geteuid() == 0) continue;  // root reads anyway
        OnDisk d;
        d.pairOnePhone();
        ASSERT_TRUE(d.launch().isPaired.get());
        // Kept from before the damage, since it is what gets restored at the end.
        const auto original = testsupport::fileText(d.domainFile);
        row.damage(d);

        {
            testsupport::LogCapture log;
            auto& manager = d.launch();
            EXPECT_FALSE(manager.isTrustSchemaReady.get());
            EXPECT_FALSE(manager.ensureTrustSchemaReady()) << "start-up asks again before the server starts";
            EXPECT_TRUE(d.keyOnDisk());
            // Looks at the directory entry itself without following a link, and so works for a
            // moved folder or FIFO too.
            EXPECT_EQ(fs::exists(fs::symlink_status(d.copyFile)), row.copied);
            EXPECT_TRUE(log.hasError("pairing markers cannot be read"));
            if (row.copied) {
                EXPECT_TRUE(log.hasError(d.copyFile.string()));
            }
            // Other settings go on being written meanwhile.
            d.defaults->set("somethingElse", true);
        }

        // The next run still keeps every key: the copy tells it the pairings may be there.
        EXPECT_FALSE(d.launch().isTrustSchemaReady.get());
        EXPECT_TRUE(d.keyOnDisk());

        // Putting the settings back, as the storage notes describe, brings the phone back.
        d.manager.reset();
        // The copy has to go as well, because its presence alone makes a start hold back. It may
        // be a folder, hence remove_all.
        if (row.copied) fs::remove_all(d.copyFile);
        fs::remove_all(d.domainFile);
        writeText(d.domainFile, original);
        auto& restored = d.launch();
        EXPECT_TRUE(restored.isTrustSchemaReady.get());
        EXPECT_TRUE(restored.isPaired.get());
        // The phone must get its original key back, not a newly made one.
        EXPECT_EQ(restored.controlPSK(phone), keyOf(0xC0));
    }
}

TEST(PairingTrustSafety, ResettingPairingIsTheWayOutOfUnreadableMarkers) {
    PairingManagerFixture f;
    f.store(f.pairedDocument());
    f.markTrustCurrent();
    // The epoch is normally text, so a number makes the marker unreadable while the pairing
    // document itself stays intact.
    f.defaults->set("Orvanta.PairingData.TrustSchemaEpoch", 1);
    auto& manager = f.launch();
    ASSERT_FALSE(manager.isTrustSchemaReady.get());
    // The start held back and kept the key; only the explicit reset below removes it.
    EXPECT_EQ(f.keychain->size(), 1u);

    EXPECT_TRUE(manager.resetAllPairings());
    EXPECT_TRUE(manager.isTrustSchemaReady.get());
    EXPECT_EQ(f.keychain->size(), 0u);
    // A new start proves that the reset stored valid markers and didn't just change the running
    // manager.
    EXPECT_EQ(f.launch().isTrustSchemaReady.get(), true);
}

// Sets up one key for each reason to keep or remove it, then starts once with a document that
// can't be loaded and once with a good one.
TEST(PairingTrustSafety, KeysThatNothingRefersToAreRemovedOnlyAfterASuccessfulLoad) {
    const std::string orphan = "12345678-1234-4234-8234-123456789abc";
    const std::string expiredPending = "87654321-4321-4321-8321-cba987654321";

    PairingManagerFixture f;
    auto data = f.pairedDocument();
    data.pendingCredentials.push_back(f.pendingEntry());
    // Already past its expiry. It gets its own phone and credential so that it doesn't clash with
    // the pending entry that is still valid.
    auto lapsed = f.pendingEntry(-10);
    lapsed.deviceID = otherPhone;
    lapsed.credentialID = expiredPending;
    f.keychain->add(f.credentials->service(), expiredPending, keyOf(0xE0));
    data.pendingCredentials.push_back(lapsed);
    f.keychain->add(f.credentials->service(), orphan, keyOf(0xE1));
    f.keychain->add(f.credentials->service(), "not-a-credential", keyOf(0xE2));
    f.keychain->add("another.service", orphan, keyOf(0xE3));

    // A document that does not load (here: a newer document schema) proves nothing about the keys.
    auto unreadable = data;
    unreadable.schemaVersion = 3;
    f.store(unreadable);
    f.markTrustCurrent();
    f.launch();
    // All six are still there: paired, pending, expired, orphan, the oddly named one and the one
    // under another service.
    EXPECT_EQ(f.keychain->size(), 6u);

    // The same data with a schema that loads; the keychain is untouched in between, so the
    // document alone makes the difference.
    f.store(data);
    auto& manager = f.launch();
    EXPECT_TRUE(manager.isPaired.get());
    EXPECT_TRUE(f.keychain->read(f.credentials->service(), credential));
    EXPECT_TRUE(f.keychain->read(f.credentials->service(), pendingCredential));
    // The orphan is named by no entry, and the expired key only by an entry that has lapsed, so
    // both go.
    EXPECT_FALSE(f.keychain->read(f.credentials->service(), orphan));
    EXPECT_FALSE(f.keychain->read(f.credentials->service(), expiredPending));
    EXPECT_TRUE(f.keychain->read(f.credentials->service(), "not-a-credential")) << "not a control key";
    EXPECT_TRUE(f.keychain->read("another.service", orphan)) << "another service is not touched";
}

}  // namespace
