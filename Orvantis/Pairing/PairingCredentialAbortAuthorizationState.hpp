#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// A phone's pending credential as an abort request sees it.
struct PairingCredentialAbortCandidateState {
    std::string credentialID;
    // The bootstrap's transaction while provisioned, the prepare's once prepared.
    std::optional<std::string> transactionID;
    bool authenticatedWithCandidateCredential = false;

    bool operator==(const PairingCredentialAbortCandidateState&) const = default;
};

enum class PairingCredentialAbortDecision {
    abortCandidate,  // discard the pending credential, answer success
    acknowledge,     // nothing to roll back, answer success
    alreadyFinalized,
    conflict,
    notAuthorized,
};

// Who may roll back what: an abort must come over a key that owns the credential it undoes.
struct PairingCredentialAbortAuthorizationState {
    std::optional<std::string> currentCredentialID;
    bool authenticatedWithCurrentCredential = false;
    std::optional<PairingCredentialAbortCandidateState> pendingCandidate;

    // Identifiers compare as exact text.
    PairingCredentialAbortDecision decision(std::string_view requestCredentialID,
                                            std::string_view requestTransactionID) const;

    bool operator==(const PairingCredentialAbortAuthorizationState&) const = default;
};

}  // namespace orvanta
