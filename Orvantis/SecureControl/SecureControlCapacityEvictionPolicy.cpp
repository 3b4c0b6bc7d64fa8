/*
 * Picks the connection to drop in a single pass, keeping a pointer to the best candidate so far.
 * An empty list, or one where every entry is ready, draining or pairing, yields no victim, so the
 * caller must handle that case.
 */
#include "Orvantis/SecureControl/SecureControlCapacityEvictionPolicy.hpp"

namespace orvanta {

std::optional<base::Uuid> SecureControlCapacityEvictionPolicy::selectVictim(
    std::span<const Candidate> candidates) {
    const Candidate* choice = nullptr;
    for (const auto& candidate : candidates) {
        if (candidate.isReady || candidate.isTerminalDraining || candidate.isPairingInProgress) continue;
        if (choice == nullptr || candidate.acceptedAt < choice->acceptedAt ||
            (candidate.acceptedAt == choice->acceptedAt &&
             candidate.id.upperText() < choice->id.upperText())) {
            choice = &candidate;
        }
    }
    if (choice == nullptr) return std::nullopt;
    return choice->id;
}

}  // namespace orvanta
