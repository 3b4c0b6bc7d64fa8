#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

enum class PairingCredentialTransactionAction { prepare, finalize, abort };

std::string_view wireText(PairingCredentialTransactionAction action);
// Exact, case-sensitive match of the three wire texts.
std::optional<PairingCredentialTransactionAction> pairingCredentialTransactionActionFromText(
    std::string_view text);

// A phone's credential situation as the server classifies it for one transaction request.
struct PairingCredentialTransactionState {
    enum class Kind {
        none,         // no pending credential, and the one named is not the committed one
        provisioned,  // issued by the bootstrap, not yet claimed by a prepare
        prepared,     // prepared under `preparedTransactionID` (empty when it carries none)
        finalized,    // already the committed credential, and the connection used its key
    };

    Kind kind = Kind::none;
    std::string preparedTransactionID;

    static PairingCredentialTransactionState none() { return {Kind::none, {}}; }
    static PairingCredentialTransactionState provisioned() { return {Kind::provisioned, {}}; }
    static PairingCredentialTransactionState prepared(std::string transactionID) {
        return {Kind::prepared, std::move(transactionID)};
    }
    static PairingCredentialTransactionState finalized() { return {Kind::finalized, {}}; }

    bool operator==(const PairingCredentialTransactionState&) const = default;
};

enum class PairingCredentialTransactionDecision {
    applyPrepare,
    applyFinalize,
    abort,
    alreadyFinalized,
    conflict,
    notPrepared,
};

// The verdict on one transaction request. Transaction identifiers compare as exact text here:
// the phone repeats its own text, so any difference means a different transaction.
PairingCredentialTransactionDecision decision(PairingCredentialTransactionAction action,
                                              std::string_view requestTransactionID,
                                              const PairingCredentialTransactionState& state);

}  // namespace orvanta
