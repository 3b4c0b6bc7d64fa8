/*
 * Covers the pairing manager's control credentials: looking up committed and pending keys,
 * building the TLS identity table, and provisioning, lapsing and withdrawing a credential.
 * Documents and keys are seeded before a launch, and the manager is then queried over the
 * simulated keychain and clock. A live bootstrap session has to be activated before a phone can be
 * provisioned, and that phone then holds the session until its credential lapses or is withdrawn.
 * Many checks therefore look at the stored document, the keychain and the session together.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "PairingManagerFixture.hpp"

namespace {

using namespace orvanta;
using namespace pairingtest;
using platform::KeychainStatus;
using Operation = platform::MemoryKeychain::Operation;

// Keeps the order of the table, which the tests compare as well as its content.
std::vector<std::string> identitiesOf(const std::vector<ControlTLSCredential>& table) {
    std::vector<std::string> identities;
    for (const auto& entry : table) identities.push_back(entry.identity);
    return identities;
}

TEST(PairingManagerCredentials, CommittedKeyLookup) {
    struct Case {
        const char* name;
        // Gets the fixture and the document after the phone's key is in the keychain but before
        // the document is stored, so a case can alter either.
        std::function<void(PairingManagerFixture&, PairingDataV2&)> setup;
        std::string query;
        bool found;
    };
    std::vector<Case> cases = {
        {"canonical", [](auto&, auto&) {}, phone, true},
        {"upper-case query", [](auto&, auto&) {}, phoneUpper, true},
        {"upper-case mapping key",
         [](auto&, PairingDataV2& d) {
             // Letter case is ignored on both sides: a stored upper-case key is found by a
             // lower-case query, as well as the reverse.
             d.credentialIDsByDeviceID = {{phoneUpper, credential}};
         },
         phone, true},
        {"braced query", [](auto&, auto&) {}, "{" + phone + "}", false},
        {"no mapping", [](auto&, PairingDataV2& d) { d.credentialIDsByDeviceID.clear(); }, phone, false},
        {"mapping of a phone no longer paired", [](auto&, PairingDataV2& d) { d.pairedDevices.clear(); },
         phone, false},
        {"31-byte key",
         [](PairingManagerFixture& f, auto&) {
             // One byte short of the 32 required, so the mapping is valid but its key is unusable.
             f.keychain->update(f.credentials->service(), credential, keyOf(0xC0, 31));
         },
         phone, false},
        {"keychain read error",
         [](PairingManagerFixture& f, auto&) {
             // The large count keeps reads failing through the launch and all three queries below.
             f.keychain->injectFailure(Operation::read, KeychainStatus::failure, 100);
         },
         phone, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        PairingManagerFixture f;
        auto data = f.pairedDocument();
        f.markTrustCurrent();
        // Has to run before the document is stored, or changes to it would never reach the
        // manager.
        testCase.setup(f, data);
        f.store(data);
        auto& manager = f.launch();
        auto key = manager.controlPSK(testCase.query);
        EXPECT_EQ(key.has_value(), testCase.found);
        if (key) {
            EXPECT_EQ(*key, keyOf(0xC0));
        }
        // With no pending credential in play, all three queries must agree: a usable key means
        // exactly one candidate.
        EXPECT_EQ(manager.hasUsableControlKey(testCase.query), testCase.found);
        EXPECT_EQ(manager.candidateControlKeys(testCase.query).size(), testCase.found ? 1u : 0u);
    }
}

TEST(PairingManagerCredentials, TLSIdentityTableOrderAndSkippedEntries) {
    PairingManagerFixture f;
    f.markTrustCurrent();
    auto& empty = f.launch();
    // With nothing stored and no session active, the table is empty.
    EXPECT_TRUE(empty.secureControlTLSIdentities().empty());

    // Its key is stored further down with 31 bytes, so the device is paired and mapped but must be
    // skipped.
    const std::string shortKeyPhone = "cccccccc-2222-4333-8444-555555555555";
    const std::string shortCredential = "dddddddd-8888-4777-8666-555555555555";
    const std::string sharedPhone = "eeeeeeee-2222-4333-8444-555555555555";
    auto data = f.pairedDocument();
    data.pairedDevices.push_back(PairingManagerFixture::device(shortKeyPhone));
    data.pairedDevices.push_back(PairingManagerFixture::device(sharedPhone));
    data.pairedDevices.push_back(PairingManagerFixture::device(otherPhone));
    data.credentialIDsByDeviceID[shortKeyPhone] = shortCredential;
    // The credential already belongs to the first phone. Identities are built from the credential,
    // so a second entry would repeat the same identity.
    data.credentialIDsByDeviceID[sharedPhone] = credential;  // a second device naming the same credential
    data.credentialIDsByDeviceID[otherPhone] = "";           // an empty credential identifier
    data.credentialIDsByDeviceID["ffffffff-2222-4333-8444-555555555555"] = credential;  // not paired
    f.keychain->add(f.credentials->service(), shortCredential, keyOf(0xE0, 31));
    auto pending = f.pendingEntry();
    // A device that is not among the paired ones: pending credentials get their entry without a
    // pairing.
    pending.deviceID = "99999999-0000-4000-8000-000000000000";
    data.pendingCredentials.push_back(pending);
    f.store(data);
    auto& manager = f.launch();

    auto material = f.sessionMaterial();
    // Upper case on purpose: the identity is expected to spell the session as the session constant
    // does.
    material.sessionID = "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B";
    manager.activateBootstrapSession(material);
    auto table = manager.secureControlTLSIdentities();
    // The order is the live session, then committed credentials, then pending ones. The four
    // mappings added above bring no further entry: a short key, a credential already listed, an
    // empty identifier and a device that is not paired.
    EXPECT_EQ(identitiesOf(table),
              (std::vector<std::string>{"quillon-bootstrap:" + session, "device:" + credential,
                                        "device:" + pendingCredential}));
    EXPECT_EQ(table[0].key, keyOf(0xB0));
    EXPECT_EQ(table[1].key, keyOf(0xC0));
    EXPECT_EQ(table[2].key, keyOf(0xD0));

    // One second past the session's 600, so the first place falls to the committed credential.
    f.v.advance(601);
    EXPECT_EQ(identitiesOf(manager.secureControlTLSIdentities()).front(), "device:" + credential)
        << "a lapsed session contributes no entry";
}

TEST(PairingManagerCredentials, PendingAndCommittedKeysOfOnePhone) {
    PairingManagerFixture f;
    f.markTrustCurrent();
    auto data = f.pairedDocument();
    data.pendingCredentials.push_back(f.pendingEntry());
    f.store(data);
    auto& manager = f.launch();
    // The pending key comes before the committed one, so a phone that has just been given a new
    // key is tried with that first.
    EXPECT_EQ(manager.candidateControlKeys(phoneUpper), (std::vector<base::Bytes>{keyOf(0xD0), keyOf(0xC0)}));
    EXPECT_EQ(manager.pendingCredentialID(phoneUpper, keyOf(0xD0)), pendingCredential);
    auto almost = keyOf(0xD0);
    // Flips the lowest bit of the last byte, 0xD0 to 0xD1, so a comparison that stopped short of
    // the end would match by mistake.
    almost.back() ^= 1;
    EXPECT_FALSE(manager.pendingCredentialID(phone, almost));
    // The phone's committed key is valid but belongs to no pending credential.
    EXPECT_FALSE(manager.pendingCredentialID(phone, keyOf(0xC0)));

    // The same key pending and committed is offered once.
    f.keychain->update(f.credentials->service(), pendingCredential, keyOf(0xC0));
    auto& again = f.launch();
    EXPECT_EQ(again.candidateControlKeys(phone), (std::vector<base::Bytes>{keyOf(0xC0)}));
}

TEST(PairingManagerCredentials, PendingOnlyPhoneHasAUsableKey) {
    PairingManagerFixture f;
    f.markTrustCurrent();
    PairingDataV2 data;
    data.macID = macID;
    data.pendingCredentials.push_back(f.pendingEntry());
    f.store(data);
    auto& manager = f.launch();
    EXPECT_TRUE(manager.hasUsableControlKey(phone));
    // controlPSK answers from committed credentials alone, while hasUsableControlKey also counts
    // pending ones. A phone in the middle of pairing therefore gets different answers from the
    // two.
    EXPECT_FALSE(manager.controlPSK(phone));
    EXPECT_FALSE(manager.hasUsableControlKey(otherPhone));
}

TEST(PairingManagerCredentials, PendingCredentialLapsingNowIsPrunedOnTheNextQuery) {
    PairingManagerFixture f;
    f.markTrustCurrent();
    f.store(f.pairedDocument());
    auto& manager = f.launch();
    manager.activateBootstrapSession(f.sessionMaterial());
    auto provisioned = manager.provisionControlCredential(transaction, session, phone, "Phone", std::nullopt);
    ASSERT_TRUE(provisioned);
    // Read after provisioning, so that only changes caused by the lapse are counted.
    int changesBefore = f.credentialSetChanges;

    // The wall clock reaches the lapse time exactly; the expiry task (on uptime) has not run.
    f.v.time->setWall(f.v.time->wall() + 60);
    // This query does the pruning, so it must come before the checks below. Reaching the lapse
    // time exactly already counts as lapsed; only the committed key is left.
    EXPECT_EQ(manager.candidateControlKeys(phone), (std::vector<base::Bytes>{keyOf(0xC0)}));
    EXPECT_TRUE(manager.pendingDeviceControlCredentials().empty());
    // Pruning also removes the key from the keychain, where it would otherwise stay with no record
    // pointing to it.
    EXPECT_FALSE(f.keychain->read(f.credentials->service(), provisioned->credentialID));
    // Announced once, although several queries have run since the lapse.
    EXPECT_EQ(f.credentialSetChanges, changesBefore + 1);
    EXPECT_EQ(f.discardedSessions, std::vector<std::string>{session});
    // The session no longer names a device or transaction, so the lapsed phone's claim on it is
    // gone.
    EXPECT_FALSE(manager.activeBootstrapDeviceID());
    EXPECT_FALSE(manager.activeBootstrapTransactionID());
    // The task has to go with the credential, or it would fire later for something already
    // removed.
    EXPECT_FALSE(manager.hasPendingCredentialExpiryTask(phone));
    // The removal is saved too, so a relaunch does not bring the credential back.
    EXPECT_TRUE(f.stored().pendingCredentials.empty());
}

TEST(PairingManagerCredentials, ProvisionedCredentialLapsesAfterSixtySeconds) {
    PairingManagerFixture f;
    f.markTrustCurrent();
    auto& manager = f.launch();
    manager.activateBootstrapSession(f.sessionMaterial());
    auto provisioned = manager.provisionControlCredential(transaction, session, phone, "Phone", "Alias");
    ASSERT_TRUE(provisioned);
    EXPECT_EQ(provisioned->key.size(), 32u);
    // The pending credential is in the TLS table at once, so the phone can connect with its new
    // key before anything is committed.
    EXPECT_EQ(manager.secureControlTLSIdentities().back().identity, "device:" + provisioned->credentialID);
    // Read from the stored document, not from the manager: the phase and transaction must be saved
    // for a later launch.
    auto stored = f.stored().pendingCredentials;
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].phase, PendingControlCredentialPhase::provisioned);
    EXPECT_EQ(stored[0].transactionID, transaction);

    // Checks either side of the 60-second limit, at 59 and then 61 seconds.
    f.v.advance(59);
    EXPECT_EQ(manager.pendingDeviceControlCredentials().size(), 1u);
    f.v.advance(2);
    EXPECT_TRUE(manager.pendingDeviceControlCredentials().empty());
    // The lapse reports the session's identifier, which is what lets a listener replace that
    // session.
    EXPECT_EQ(f.discardedSessions, std::vector<std::string>{session});
}

TEST(PairingManagerCredentials, ProvisioningRefusals) {
    PairingManagerFixture f;
    f.markTrustCurrent();
    auto& manager = f.launch();
    using E = PairingBootstrapError;
    EXPECT_EQ(manager.provisionControlCredential(transaction, session, phone, "Phone", std::nullopt),
              std::unexpected(E::invalidProvisionedCredential))
        << "no live session";
    // Activated only after the first refusal, so the cases below fail on their own fault and not
    // for want of a session.
    manager.activateBootstrapSession(f.sessionMaterial());
    struct Case {
        const char* name;
        // The trailing underscore sets the device name apart from the label of the case.
        std::string transactionID, sessionID, deviceID, name_;
        std::optional<std::string> alias;
    };
    std::vector<Case> cases = {
        {"transaction not a UUID", "tx", session, phone, "Phone", std::nullopt},
        {"another session", transaction, otherPhone, phone, "Phone", std::nullopt},
        {"device not a UUID", transaction, session, "phone", "Phone", std::nullopt},
        {"blank name", transaction, session, phone, " \n\t\u00a0", std::nullopt},
        {"name of 256 bytes", transaction, session, phone, std::string(256, 'n'), std::nullopt},
        {"alias of 256 bytes", transaction, session, phone, "Phone", std::string(256, 'a')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            manager.provisionControlCredential(c.transactionID, c.sessionID, c.deviceID, c.name_, c.alias),
            std::unexpected(E::invalidProvisionedCredential))
            << c.name;
    }
    // The refusals leave nothing pending, and they do not claim the session either: the next
    // request succeeds for a phone in that same session.
    EXPECT_TRUE(manager.pendingDeviceControlCredentials().empty());

    // 255 bytes is the longest name allowed; the case with 256 was refused above.
    auto first = manager.provisionControlCredential(transaction, session, phoneUpper, std::string(255, 'n'),
                                                    std::nullopt);
    ASSERT_TRUE(first);
    // Repeats the transaction with the device in the other letter case and a different name. The
    // first credential is returned unchanged, so a phone that retries does not end up with two
    // keys.
    auto repeat = manager.provisionControlCredential(transaction, session, phone, "Phone", std::nullopt);
    EXPECT_EQ(repeat, first) << "the same transaction gets the same credential back";
    EXPECT_EQ(manager.provisionControlCredential(transaction, session, otherPhone, "Phone", std::nullopt),
              std::unexpected(E::invalidSession))
        << "the session is claimed by the first phone";

    // A new session is activated as well, since the old one is claimed and would refuse this phone
    // with invalidSession before any key is stored.
    f.keychain->injectFailure(Operation::add, KeychainStatus::failure);
    manager.activateBootstrapSession(f.sessionMaterial());
    EXPECT_EQ(manager.provisionControlCredential(transaction, session, otherPhone, "Phone", std::nullopt),
              std::unexpected(E::invalidProvisionedCredential))
        << "a key that cannot be stored is no credential";
    // The one left is the first phone's: neither the new session nor the failed save removed it.
    EXPECT_EQ(manager.pendingDeviceControlCredentials().size(), 1u);
}

TEST(PairingManagerCredentials, BootstrapResponseAttempts) {
    PairingManagerFixture f;
    f.markTrustCurrent();
    auto& manager = f.launch();
    manager.activateBootstrapSession(f.sessionMaterial());
    auto provisioned = manager.provisionControlCredential(transaction, session, phone, "Phone", std::nullopt);
    ASSERT_TRUE(provisioned);
    // Names the phone in upper case although it was provisioned in lower case; the attempt must
    // match all the same.
    PairingBootstrapResponseAttempt attempt{base::Uuid::random(), session, transaction, phoneUpper,
                                            provisioned->credentialID};
    // Every other field is right, so the refusal can come only from the credential identifier.
    auto wrongCredential = attempt;
    wrongCredential.credentialID = pendingCredential;
    EXPECT_FALSE(manager.beginBootstrapResponseAttempt(wrongCredential));

    // An attempt has to be begun before it can be finished, and a successful finish settles it for
    // good.
    ASSERT_TRUE(manager.beginBootstrapResponseAttempt(attempt));
    EXPECT_TRUE(manager.finishBootstrapResponseAttempt(attempt, true));
    EXPECT_FALSE(manager.finishBootstrapResponseAttempt(attempt, true)) << "settled once";

    // A response that never went out withdraws the credential and frees the session.
    PairingManagerFixture g;
    // A separate fixture, so that the attempt settled above cannot affect this session.
    g.markTrustCurrent();
    auto& other = g.launch();
    other.activateBootstrapSession(g.sessionMaterial());
    auto lost = other.provisionControlCredential(transaction, session, phone, "Phone", std::nullopt);
    ASSERT_TRUE(lost);
    PairingBootstrapResponseAttempt send{base::Uuid::random(), session, transaction, phone,
                                         lost->credentialID};
    ASSERT_TRUE(other.beginBootstrapResponseAttempt(send));
    // Passing false reports that the response was not sent. The phone never received the key, so
    // the pending record, the session's claim and the keychain item all have to go.
    EXPECT_FALSE(other.finishBootstrapResponseAttempt(send, false));
    EXPECT_TRUE(other.pendingDeviceControlCredentials().empty());
    EXPECT_FALSE(other.activeBootstrapDeviceID());
    EXPECT_FALSE(g.keychain->read(g.credentials->service(), lost->credentialID));
}

}  // namespace
