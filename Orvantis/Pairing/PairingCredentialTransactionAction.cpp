/*
 * Maps transaction actions to and from their wire text, and picks the verdict for a request from
 * the action and the phone's credential state. The verdict is a pure function of its arguments: it
 * changes nothing, and applying it is left to the caller.
 */
#include "Orvantis/Pairing/PairingCredentialTransactionAction.hpp"

namespace orvanta {

std::string_view wireText(PairingCredentialTransactionAction action) {
    switch (action) {
        case PairingCredentialTransactionAction::prepare: return "prepare";
        case PairingCredentialTransactionAction::finalize: return "finalize";
        case PairingCredentialTransactionAction::abort: return "abort";
    }
    // Reached only if the enum holds a value outside its three enumerators.
    return "abort";
}

std::optional<PairingCredentialTransactionAction> pairingCredentialTransactionActionFromText(
    std::string_view text) {
    if (text == "prepare") return PairingCredentialTransactionAction::prepare;
    if (text == "finalize") return PairingCredentialTransactionAction::finalize;
    if (text == "abort") return PairingCredentialTransactionAction::abort;
    return std::nullopt;
}

PairingCredentialTransactionDecision decision(PairingCredentialTransactionAction action,
                                              std::string_view requestTransactionID,
                                              const PairingCredentialTransactionState& state) {
    using Decision = PairingCredentialTransactionDecision;
    using Kind = PairingCredentialTransactionState::Kind;
    using Action = PairingCredentialTransactionAction;

    switch (state.kind) {
        // Comes before any look at the action or transaction, so even an abort is told the
        // credential is already finalized.
        case Kind::finalized: return Decision::alreadyFinalized;
        case Kind::prepared:
            // An empty stored identifier matches only an empty request identifier. With "A"
            // prepared, a finalize for "B" is a conflict, while a repeated prepare for "A" yields
            // applyPrepare again.
            if (state.preparedTransactionID != requestTransactionID) return Decision::conflict;
            switch (action) {
                case Action::prepare: return Decision::applyPrepare;
                case Action::finalize: return Decision::applyFinalize;
                case Action::abort: return Decision::abort;
            }
            break;
        // The request's transaction identifier is not compared here, as no prepare has claimed the
        // credential yet.
        case Kind::provisioned:
            switch (action) {
                case Action::prepare: return Decision::applyPrepare;
                case Action::finalize: return Decision::notPrepared;
                case Action::abort: return Decision::abort;
            }
            break;
        // Abort is accepted with nothing pending, so a phone that repeats an abort still gets the
        // same verdict.
        case Kind::none: return action == Action::abort ? Decision::abort : Decision::notPrepared;
    }
    return Decision::conflict;
}

}  // namespace orvanta
