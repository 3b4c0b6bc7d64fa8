/*
 * Walks a new control credential through its transaction: issued as pending through a bootstrap
 * session, then prepared, and finally either finalized, which replaces the phone's committed key,
 * or aborted, which drops the candidate. Provisioned brings a manager to the point where the
 * credential is pending, and each test sends requests through its apply(). Besides the returned
 * outcome the tests look at the pending map, the keychain, the stored document and the fixture's
 * record of events, since a refusal must leave these alone and a success must change them
 * together.
 */
#include <gtest/gtest.h>

#include "Orvantis/Pairing/PairingManagerFixture.hpp"

namespace {

using namespace pairingtest;
using orvanta::PairingCredentialTransactionAction;
using orvanta::PairingCredentialTransactionOutcome;
using orvanta::PairingCredentialTransactionRequest;
using orvanta::PendingControlCredentialPhase;
using Action = PairingCredentialTransactionAction;

// The id used for prepare and finalize. The credential is issued under the fixture's
// `transaction`, and the prepare request puts this id on it; from then on a request under
// `otherTransaction` conflicts.
const std::string phoneTransaction = "12345678-1234-4234-8234-123456789abc";
const std::string otherTransaction = "87654321-1234-4234-8234-123456789abc";

// The signature stays empty because the key goes to apply() as a separate argument, which lets a
// test pair any request with any key.
PairingCredentialTransactionRequest transactionRequest(Action action, const std::string& credentialID,
                                                       const std::string& transactionID = phoneTransaction,
                                                       const std::string& deviceID = phone) {
    return PairingCredentialTransactionRequest{
        .action = action,
        .protocolVersion = 2,
        .transactionID = transactionID,
        .deviceID = deviceID,
        .credentialID = credentialID,
        .nonce = "n",
        .timestampMilliseconds = 0,
        .signature = {},
    };
}

PairingCredentialTransactionOutcome refusedOutcome(const char* code) {
    return PairingCredentialTransactionOutcome{.ok = false, .errorCode = code};
}

// Outcomes are compared whole, so a plain success also asserts that neither `finalized` nor
// `aborted` is set: a prepare that reported itself finalized would not equal `okay`.
const PairingCredentialTransactionOutcome okay{.ok = true, .errorCode = std::nullopt};
const PairingCredentialTransactionOutcome finalized{.ok = true, .errorCode = std::nullopt, .finalized = true};
const PairingCredentialTransactionOutcome aborted{
    .ok = true, .errorCode = std::nullopt, .finalized = false, .aborted = true};

// A phone that is already paired under `credential` (key 0xC0) and has just been handed a new
// pending credential through the QR session.
struct Provisioned : PairingManagerFixture {
    orvanta::PairingManager* trust = nullptr;
    orvanta::ProvisionedControlCredential issued;

    // The order matters: the document is stored before launch() so that the manager loads it, and
    // the session is activated before the credential is issued in it. With `alreadyPaired` false
    // no document is stored, and the phone has no committed key to fall back on.
    explicit Provisioned(bool alreadyPaired = true) {
        markTrustCurrent();
        if (alreadyPaired) store(pairedDocument());
        trust = &launch();
        trust->activateBootstrapSession(sessionMaterial());
        auto provisioned =
            trust->provisionControlCredential(transaction, session, phone, "New Phone", "Alias");
        // A constructor cannot use a googletest ASSERT, which returns out of a void function, so a
        // failed issue is reported through EXPECT.
        EXPECT_TRUE(provisioned);
        issued = *provisioned;
    }

    // `key` is the key the request is presented under. The manager weighs it together with the
    // ids, so the same request can succeed under the issued key and be refused under another.
    PairingCredentialTransactionOutcome apply(const PairingCredentialTransactionRequest& r,
                                              const base::Bytes& key) {
        return trust->applyCredentialTransaction(r, std::span<const std::uint8_t>(key));
    }
};

TEST(CredentialTransactions, PrepareThenFinalizeCommitsTheCredential) {
    Provisioned f;
    EXPECT_EQ(f.apply(transactionRequest(Action::prepare, f.issued.credentialID), f.issued.key), okay);
    // Read before the finalize below, which removes this entry from the pending map.
    const auto& pending = f.trust->pendingDeviceControlCredentials().at(phone);
    EXPECT_EQ(pending.phase, PendingControlCredentialPhase::prepared);
    EXPECT_EQ(pending.transactionID, phoneTransaction);
    EXPECT_EQ(f.stored().pendingCredentials.at(0).phase, PendingControlCredentialPhase::prepared);

    // Counted after the prepare, so the later comparison shows that the finalize alone reports one
    // change, even though it adds one key and drops another.
    const int changesBefore = f.credentialSetChanges;
    EXPECT_EQ(f.apply(transactionRequest(Action::finalize, f.issued.credentialID), f.issued.key), finalized);
    EXPECT_TRUE(f.trust->pendingDeviceControlCredentials().empty());
    EXPECT_FALSE(f.trust->hasPendingCredentialExpiryTask(phone));
    EXPECT_EQ(f.trust->deviceControlCredentialIDs(),
              (std::map<std::string, std::string>{{phone, f.issued.credentialID}}));
    EXPECT_EQ(f.trust->controlPSK(phone), f.issued.key);
    // The earlier key is gone from the keychain, the phone stays paired once.
    EXPECT_FALSE(f.keychain->read(f.credentials->service(), credential));
    ASSERT_EQ(f.trust->pairedDevices->size(), 1u);
    EXPECT_EQ(f.credentialSetChanges, changesBefore + 1);
    EXPECT_EQ(f.finalizedDevices, std::vector<std::string>{phone});
    EXPECT_EQ(f.stored().credentialIDsByDeviceID.at(phone), f.issued.credentialID);

    // A finalize repeated with the new key is already done and changes nothing.
    EXPECT_EQ(f.apply(transactionRequest(Action::finalize, f.issued.credentialID), f.issued.key), finalized);
    // A late prepare for the credential that is now committed is answered with success too, so a
    // phone that missed a reply can send its request again. The single entry in `finalizedDevices`
    // shows that the repeats announced nothing new.
    EXPECT_EQ(f.apply(transactionRequest(Action::prepare, f.issued.credentialID), f.issued.key), okay);
    EXPECT_EQ(f.finalizedDevices.size(), 1u);
}

// Without an earlier pairing, finalize has to create the phone's record itself, with the name and
// alias that were given when the credential was issued.
TEST(CredentialTransactions, FirstPairingRecordsThePhoneWithItsName) {
    Provisioned f(/*alreadyPaired=*/false);
    ASSERT_EQ(f.apply(transactionRequest(Action::prepare, f.issued.credentialID), f.issued.key), okay);
    ASSERT_EQ(f.apply(transactionRequest(Action::finalize, f.issued.credentialID), f.issued.key), finalized);
    ASSERT_EQ(f.trust->pairedDevices->size(), 1u);
    EXPECT_EQ(f.trust->pairedDevices->front().deviceId, phone);
    EXPECT_EQ(f.trust->pairedDevices->front().deviceName, "New Phone");
    EXPECT_EQ(f.trust->pairedDevices->front().deviceAlias, "Alias");
    EXPECT_TRUE(f.trust->isPaired.get());
}

TEST(CredentialTransactions, PreparedCredentialLivesSevenDaysAndEachPrepareRenewsIt) {
    Provisioned f;
    ASSERT_EQ(f.apply(transactionRequest(Action::prepare, f.issued.credentialID), f.issued.key), okay);
    // Seven days are 604,800 seconds, so this stops 800 seconds short of expiry, and the prepare
    // that follows starts the period again.
    f.v.advance(604'000);
    ASSERT_EQ(f.apply(transactionRequest(Action::prepare, f.issued.credentialID), f.issued.key), okay);
    // Now 1,208,000 seconds after the first prepare, but 604,000 after the second, so the
    // credential survives only if the second one renewed it.
    f.v.advance(604'000);
    EXPECT_EQ(f.trust->pendingDeviceControlCredentials().size(), 1u) << "renewed by the second prepare";
    // Takes the time since the second prepare to 604,900 seconds, 100 past the limit. Expiry must
    // remove the key from the keychain as well as the pending entry.
    f.v.advance(900);
    EXPECT_TRUE(f.trust->pendingDeviceControlCredentials().empty());
    EXPECT_FALSE(f.keychain->read(f.credentials->service(), f.issued.credentialID));
}

TEST(CredentialTransactions, RefusalsLeaveEverythingAsItWas) {
    // An empty `credentialID` stands for the issued one, which differs from fixture to fixture and
    // is not known when the table is built. `useCommittedKey` presents the request under the
    // phone's old key in place of the new one.
    struct Case {
        const char* name;
        bool prepareFirst;
        Action action;
        std::string credentialID;  // "" = the issued one
        std::string transactionID;
        bool useCommittedKey;
        PairingCredentialTransactionOutcome expected;
    };
    // The rows separate three grounds for refusal: ids that are not plain UUIDs, braces included,
    // are invalid; a wrong transaction is a conflict; and a wrong credential or a wrong key both
    // count as not pending. `otherPhone` serves as a well-formed id that belongs to no credential.
    const Case cases[] = {
        {"finalize before prepare", false, Action::finalize, "", phoneTransaction, false,
         refusedOutcome("PAIRING_TRANSACTION_NOT_PREPARED")},
        {"finalize under another transaction", true, Action::finalize, "", otherTransaction, false,
         refusedOutcome("PAIRING_TRANSACTION_CONFLICT")},
        {"second prepare under another transaction", true, Action::prepare, "", otherTransaction, false,
         refusedOutcome("PAIRING_TRANSACTION_CONFLICT")},
        {"unknown credential", true, Action::finalize, otherPhone, phoneTransaction, false,
         refusedOutcome("PAIRING_CREDENTIAL_NOT_PENDING")},
        {"pending credential over the committed key", true, Action::finalize, "", phoneTransaction, true,
         refusedOutcome("PAIRING_CREDENTIAL_NOT_PENDING")},
        {"credential id not a UUID", true, Action::finalize, "not-a-uuid", phoneTransaction, false,
         refusedOutcome("PAIRING_TRANSACTION_INVALID")},
        {"transaction in braces", true, Action::finalize, "", "{" + phoneTransaction + "}", false,
         refusedOutcome("PAIRING_TRANSACTION_INVALID")},
    };
    for (const auto& c : cases) {
        // A fresh fixture for each row, so that no row inherits the phase or transaction left by
        // the one before.
        Provisioned f;
        if (c.prepareFirst) {
            ASSERT_EQ(f.apply(transactionRequest(Action::prepare, f.issued.credentialID), f.issued.key), okay)
                << c.name;
        }
        // A copy and not a reference, because the request below could alter the entry in place and
        // the comparison would then hold whatever happened.
        const auto before = f.trust->pendingDeviceControlCredentials().at(phone);
        const auto credentialID = c.credentialID.empty() ? f.issued.credentialID : c.credentialID;
        const auto key = c.useCommittedKey ? keyOf(0xC0) : f.issued.key;
        EXPECT_EQ(f.apply(transactionRequest(c.action, credentialID, c.transactionID), key), c.expected)
            << c.name;
        const auto& after = f.trust->pendingDeviceControlCredentials().at(phone);
        EXPECT_EQ(after.phase, before.phase) << c.name;
        EXPECT_EQ(after.transactionID, before.transactionID) << c.name;
        // Until a finalize succeeds the phone goes on using its committed key, even while a
        // prepared candidate waits beside it.
        EXPECT_EQ(f.trust->controlPSK(phone), keyOf(0xC0)) << c.name;
        EXPECT_TRUE(f.finalizedDevices.empty()) << c.name;
    }
}

TEST(CredentialTransactions, AbortVerdicts) {
    // The verdict depends on whether a candidate is pending, which key presents the request and
    // what the request names. With nothing pending, an abort under the committed key succeeds as
    // already done, unless it names the committed credential itself: that one has been finalized
    // and can no longer be aborted.
    struct Case {
        const char* name;
        bool withCandidate;
        bool useCommittedKey;
        std::string credentialID;   // "" = the issued one
        std::string transactionID;  // "" = the bootstrap's
        PairingCredentialTransactionOutcome expected;
        bool candidateRemains;
    };
    const Case cases[] = {
        {"candidate's own key", true, false, "", "", aborted, false},
        {"committed key undoes the candidate", true, true, "", "", aborted, false},
        {"another credential", true, false, otherPhone, "", refusedOutcome("PAIRING_TRANSACTION_CONFLICT"),
         true},
        {"another transaction", true, false, "", otherTransaction,
         refusedOutcome("PAIRING_TRANSACTION_CONFLICT"), true},
        {"nothing pending, committed key", false, true, otherPhone, "", aborted, false},
        {"nothing pending, names the committed credential", false, true, credential, "",
         refusedOutcome("PAIRING_TRANSACTION_ALREADY_FINALIZED"), false},
    };
    for (const auto& c : cases) {
        Provisioned f;
        // The constructor always leaves a candidate behind, so the rows with nothing pending have
        // to take it away first.
        if (!c.withCandidate) f.trust->removePendingControlCredential(phone);
        const auto credentialID = c.credentialID.empty() ? f.issued.credentialID : c.credentialID;
        const auto transactionID = c.transactionID.empty() ? transaction : c.transactionID;
        const auto key = c.useCommittedKey ? keyOf(0xC0) : f.issued.key;
        EXPECT_EQ(f.apply(transactionRequest(Action::abort, credentialID, transactionID), key), c.expected)
            << c.name;
        EXPECT_EQ(f.trust->pendingDeviceControlCredentials().contains(phone), c.candidateRemains) << c.name;
        // Whatever the verdict, an abort must not touch the committed key, not even when that key
        // is the one that undoes the candidate.
        EXPECT_EQ(f.trust->controlPSK(phone), keyOf(0xC0)) << c.name;
    }
}

TEST(CredentialTransactions, AbortOverAnUnrelatedKeyIsNotAuthorized) {
    Provisioned f;
    // The ids are all correct, but this key is neither the candidate's nor the committed one, so
    // the refusal rests on the key alone.
    EXPECT_EQ(f.apply(transactionRequest(Action::abort, f.issued.credentialID, transaction), keyOf(0x11)),
              refusedOutcome("PAIRING_ROLLBACK_NOT_AUTHORIZED"));
    EXPECT_TRUE(f.trust->pendingDeviceControlCredentials().contains(phone));
}

TEST(CredentialTransactions, AbortOfTheSessionCandidateReleasesTheSession) {
    Provisioned f;
    EXPECT_EQ(f.apply(transactionRequest(Action::abort, f.issued.credentialID, transaction), f.issued.key),
              aborted);
    // The candidate came from the active bootstrap session, so aborting it also discards that
    // session and deletes the issued key from the keychain.
    EXPECT_EQ(f.discardedSessions, std::vector<std::string>{session});
    EXPECT_FALSE(f.trust->activeBootstrapDeviceID());
    EXPECT_FALSE(f.keychain->read(f.credentials->service(), f.issued.credentialID));
}

TEST(CredentialTransactions, DeviceInAnotherLetterCaseIsTheSamePhone) {
    Provisioned f;
    EXPECT_EQ(
        f.apply(transactionRequest(Action::prepare, f.issued.credentialID, phoneTransaction, phoneUpper),
                f.issued.key),
        okay);
    EXPECT_EQ(
        f.apply(transactionRequest(Action::finalize, f.issued.credentialID, phoneTransaction, phoneUpper),
                f.issued.key),
        finalized);
    // Both requests named the phone in upper case, yet the event carries the spelling under which
    // the credential was issued.
    EXPECT_EQ(f.finalizedDevices, std::vector<std::string>{phone});
}

}  // namespace
