/*
 * Decides whether an abort request may discard a pending credential. A pending candidate settles
 * the answer alone, and the current credential's identifier is consulted only when there is none.
 */
#include "Orvantis/Pairing/PairingCredentialAbortAuthorizationState.hpp"

namespace orvanta {

PairingCredentialAbortDecision PairingCredentialAbortAuthorizationState::decision(
    std::string_view requestCredentialID, std::string_view requestTransactionID) const {
    using Decision = PairingCredentialAbortDecision;
    if (pendingCandidate) {
        const auto& candidate = *pendingCandidate;
        if (candidate.credentialID != requestCredentialID) return Decision::conflict;
        // Without a recorded transaction only the candidate's own key proves ownership.
        if (!candidate.transactionID) {
            return candidate.authenticatedWithCandidateCredential ? Decision::abortCandidate
                                                                  : Decision::conflict;
        }
        if (*candidate.transactionID != requestTransactionID) return Decision::conflict;
        // Either key will do once both identifiers match, because the matching transaction already
        // ties the request to this candidate.
        if (candidate.authenticatedWithCandidateCredential || authenticatedWithCurrentCredential) {
            return Decision::abortCandidate;
        }
        return Decision::notAuthorized;
    }
    // Tested before authentication, so an abort naming the committed credential gets
    // alreadyFinalized over whichever key it came.
    if (currentCredentialID && *currentCredentialID == requestCredentialID) return Decision::alreadyFinalized;
    return authenticatedWithCurrentCredential ? Decision::acknowledge : Decision::notAuthorized;
}

}  // namespace orvanta
