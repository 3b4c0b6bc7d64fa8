#pragma once

#include <optional>
#include <span>

#include "Base/Uuid.hpp"

namespace orvanta {

// Which connection gives way when the client table is full: only an idle, unauthenticated one.
class SecureControlCapacityEvictionPolicy {
public:
    struct Candidate {
        base::Uuid id;
        double acceptedAt = 0;  // system uptime at acceptance
        bool isReady = false;
        bool isTerminalDraining = false;
        bool isPairingInProgress = false;

        bool operator==(const Candidate&) const = default;
    };

    // The oldest eligible candidate; equal ages fall back to the upper-case identifier text so
    // the choice never depends on table order.
    static std::optional<base::Uuid> selectVictim(std::span<const Candidate> candidates);
};

}  // namespace orvanta
