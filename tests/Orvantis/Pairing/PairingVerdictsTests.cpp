/*
 * Pins down which verdict a pairing transaction or an abort request gets from a given stored
 * state. Two tests hold a table of states with their expected decisions and walk it against one
 * fixed set of ids, so a failure names its row; a third checks the wire text of the actions in
 * both directions. Rows share nothing and each call receives its whole state, so their order
 * doesn't matter.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Orvantis/Pairing/PairingCredentialAbortAuthorizationState.hpp"
#include "Orvantis/Pairing/PairingCredentialTransactionAction.hpp"

namespace {

using namespace orvanta;
using Action = PairingCredentialTransactionAction;
using TransactionState = PairingCredentialTransactionState;
using D = PairingCredentialTransactionDecision;

// Each row asks one stored state about all three actions under tx. Aborting from none or
// provisioned still gives abort, whereas once finalized even abort gives alreadyFinalized.
TEST(PairingVerdicts, TransactionVerdictTable) {
    const std::string tx = "tx-1";
    struct Row {
        const char* state;
        TransactionState value;
        D prepare, finalize, abort;
    };
    // Ids compare by exact case, so TX-1 conflicts with tx-1 for every action. A prepared state
    // with an empty transaction id conflicts as well, instead of counting as a match for whoever
    // asks.
    std::vector<Row> rows = {
        {"none", TransactionState::none(), D::notPrepared, D::notPrepared, D::abort},
        {"provisioned", TransactionState::provisioned(), D::applyPrepare, D::notPrepared, D::abort},
        {"prepared same", TransactionState::prepared(tx), D::applyPrepare, D::applyFinalize, D::abort},
        {"prepared other", TransactionState::prepared("TX-1"), D::conflict, D::conflict, D::conflict},
        {"prepared without transaction", TransactionState::prepared(""), D::conflict, D::conflict,
         D::conflict},
        {"finalized", TransactionState::finalized(), D::alreadyFinalized, D::alreadyFinalized,
         D::alreadyFinalized},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.state);
        EXPECT_EQ(decision(Action::prepare, tx, row.value), row.prepare);
        EXPECT_EQ(decision(Action::finalize, tx, row.value), row.finalize);
        EXPECT_EQ(decision(Action::abort, tx, row.value), row.abort);
    }
}

TEST(PairingVerdicts, AbortVerdictTable) {
    using AD = PairingCredentialAbortDecision;
    const std::string c = "cred-1", t = "tx-1";
    auto candidate = [](std::string credentialID, std::optional<std::string> transactionID, bool own) {
        return PairingCredentialAbortCandidateState{std::move(credentialID), std::move(transactionID), own};
    };
    struct Row {
        const char* name;
        PairingCredentialAbortAuthorizationState state;
        AD expected;
    };
    // A candidate's ids outweigh its keys: cred-2 or tx-2 conflicts even when both flags are true.
    // A candidate without a transaction needs its own key, while one that matches t can also be
    // aborted with the committed key. With no candidate, a committed c gives alreadyFinalized
    // whatever the flag says.
    std::vector<Row> rows = {
        {"candidate of another credential", {std::nullopt, true, candidate("cred-2", t, true)}, AD::conflict},
        {"candidate without transaction, own key",
         {std::nullopt, false, candidate(c, std::nullopt, true)},
         AD::abortCandidate},
        {"candidate without transaction, committed key only",
         {"cred-0", true, candidate(c, std::nullopt, false)},
         AD::conflict},
        {"candidate of another transaction", {std::nullopt, true, candidate(c, "tx-2", true)}, AD::conflict},
        {"candidate, own key", {std::nullopt, false, candidate(c, t, true)}, AD::abortCandidate},
        {"candidate, committed key", {"cred-0", true, candidate(c, t, false)}, AD::abortCandidate},
        {"candidate, neither key", {"cred-0", false, candidate(c, t, false)}, AD::notAuthorized},
        {"no candidate, names committed, over its key", {c, true, std::nullopt}, AD::alreadyFinalized},
        {"no candidate, names committed, other key", {c, false, std::nullopt}, AD::alreadyFinalized},
        {"no candidate, other credential, committed key", {"cred-0", true, std::nullopt}, AD::acknowledge},
        {"no candidate, other credential, no committed key",
         {"cred-0", false, std::nullopt},
         AD::notAuthorized},
        {"nothing at all", {std::nullopt, false, std::nullopt}, AD::notAuthorized},
    };
    for (const auto& row : rows) EXPECT_EQ(row.state.decision(c, t), row.expected) << row.name;
}

TEST(PairingVerdicts, ActionTextsAreExact) {
    for (auto action : {Action::prepare, Action::finalize, Action::abort}) {
        EXPECT_EQ(pairingCredentialTransactionActionFromText(wireText(action)), action);
    }
    // Nothing is trimmed or case folded, so a capital, a trailing space or an empty text gives no
    // action.
    for (const auto* text : {"Prepare", "FINALIZE", "abort ", ""}) {
        EXPECT_FALSE(pairingCredentialTransactionActionFromText(text).has_value()) << text;
    }
}

}  // namespace
