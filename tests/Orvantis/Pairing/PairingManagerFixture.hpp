/*
 * Builds a pairing manager over in-memory storage and virtual time, so tests control what a launch
 * finds and when timers fire. A test seeds the keychain and defaults through the helpers, calls
 * launch(), then reads results from the manager, from stored() or from the hook counters.
 * Keychain, defaults and clock belong to the fixture, not the manager, so a second launch() sees
 * what the first left behind.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Orvantis/Pairing/DeviceControlCredentialStore.hpp"
#include "Orvantis/Pairing/PairingManager.hpp"
#include "Platform/Simulated/MemoryKeychain.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/VirtualLoop.hpp"
#include "tests/Orvantis/SecureControl/HelloFixture.hpp"

namespace pairingtest {

inline const std::string macID = "0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";
inline const std::string phone = "aaaaaaaa-2222-4333-8444-bbbbbbbbbbbb";
// The same identifier as phone in upper case, for checking that device matching ignores case.
inline const std::string phoneUpper = "AAAAAAAA-2222-4333-8444-BBBBBBBBBBBB";
inline const std::string otherPhone = "22222222-3333-4444-8555-666666666666";
inline const std::string credential = "99999999-8888-4777-8666-555555555555";
inline const std::string pendingCredential = "77777777-8888-4777-8666-555555555555";
inline const std::string session = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
inline const std::string transaction = "aabbccdd-1122-4334-8556-778899aabbcc";

// One function, so that a batch of sources using both fixtures' names sees no ambiguity.
using testsupport::keyOf;

// A trust store over an in-memory keychain and user defaults on virtual time. Tests seed the stored
// state first and then build the store, as a launch would find it.
struct PairingManagerFixture {
    // Declared before manager and so destroyed after it: the loop is still there while the manager
    // is torn down.
    testsupport::VirtualLoop v;
    std::shared_ptr<platform::MemoryKeychain> keychain = std::make_shared<platform::MemoryKeychain>();
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::memory();
    platform::FixedEnvironment environment;
    testsupport::TemporaryDirectory folder;
    // This initializer reads keychain and environment, so both must stay declared above it.
    std::shared_ptr<orvanta::DeviceControlCredentialStore> credentials =
        std::make_shared<orvanta::DeviceControlCredentialStore>(keychain, environment);
    std::unique_ptr<orvanta::PairingManager> manager;
    int credentialSetChanges = 0;
    std::vector<std::string> discardedSessions;
    std::vector<std::string> finalizedDevices;

    // Calling it again acts as a restart: references to the previous manager dangle, while the
    // counters and recorded ids carry over.
    orvanta::PairingManager& launch() {
        // The old manager goes first, so two managers never work on the same store at once.
        manager.reset();
        manager = std::make_unique<orvanta::PairingManager>(
            defaults, credentials, orvanta::LegacyTransportIdentity(keychain, folder.path()), v.clock,
            environment);
        // Hooks are attached after construction, so a migration run by the constructor reaches
        // none of them.
        manager->onControlCredentialSetChanged = [this] { ++credentialSetChanges; };
        manager->onPairingBootstrapCandidateDiscarded = [this](const std::string& id) {
            discardedSessions.push_back(id);
        };
        manager->onPairingCredentialTransactionFinalized = [this](const std::string& id) {
            finalizedDevices.push_back(id);
        };
        return *manager;
    }

    // Both values must match what the manager expects, or the launch discards the seeded trust.
    // Call it before launch().
    void markTrustCurrent(const std::string& key = "Orvanta.PairingData") {
        defaults->set(key + ".TrustSchemaVersion", 2);
        defaults->set(key + ".TrustSchemaEpoch", "pure-v2-single-channel-1");
    }

    void store(const orvanta::PairingDataV2& data) {
        defaults->setData("Orvanta.PairingData", *data.encode());
    }

    // A missing document comes back as a default one and an undecodable one as version -1. A test
    // that needs the document to exist has to check the raw defaults data.
    orvanta::PairingDataV2 stored() const {
        auto bytes = defaults->data("Orvanta.PairingData");
        if (!bytes) return {};
        if (auto decoded = orvanta::PairingDataV2::decode(*bytes)) return *decoded;
        orvanta::PairingDataV2 unreadable;
        unreadable.schemaVersion = -1;
        return unreadable;
    }

    // The id is random on each call, which lets a merge test tell whose id was kept.
    static orvanta::PairedDevice device(const std::string& deviceId, const std::string& name = "Phone") {
        return orvanta::PairedDevice{base::Uuid::random(), deviceId, name, std::nullopt,
                                     orvanta::PairingDate{100}};
    }

    // One paired phone with its committed key, as a current-schema launch finds it.
    orvanta::PairingDataV2 pairedDocument(std::size_t keySize = 32) {
        // Puts the key in the keychain at once but leaves the document to the caller, who must
        // still pass it to store().
        orvanta::PairingDataV2 data;
        data.macID = macID;
        data.pairedDevices.push_back(device(phone));
        data.credentialIDsByDeviceID[phone] = credential;
        keychain->add(credentials->service(), credential, keyOf(0xC0, keySize));
        return data;
    }

    orvanta::PairingDate wallNow() const {
        return orvanta::PairingDate::fromSecondsSince1970(v.time->wall());
    }

    // Also adds the key, since an entry without one is not restored. Expiry counts from the wall
    // time of this call.
    orvanta::PendingDeviceControlCredentialMetadata pendingEntry(double lifetime = 3600) {
        keychain->add(credentials->service(), pendingCredential, keyOf(0xD0));
        return orvanta::PendingDeviceControlCredentialMetadata{
            .deviceID = phone,
            .credentialID = pendingCredential,
            .deviceName = "Phone",
            .deviceAlias = std::nullopt,
            .expiresAt = wallNow().adding(lifetime),
            .phase = orvanta::PendingControlCredentialPhase::prepared,
            .transactionID = transaction,
        };
    }

    // Ten minutes is the longest lifetime activation accepts, so tests derive refused variants by
    // changing one field.
    orvanta::PairingBootstrapSessionMaterial sessionMaterial() const {
        return {session, keyOf(0xB0), wallNow(), wallNow().adding(600)};
    }
};

}  // namespace pairingtest
