#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Orvantis/Adapters/MediaCandidate.hpp"
#include "Orvantis/Wire/MediaSelection.hpp"

namespace orvanta {

// One phone's choice of target source, decided afresh for every snapshot.
struct MediaSourceResolver {
    struct NavigationTarget {
        std::string id;
        double expiresAt = 0;  // system uptime
    };

    std::optional<std::string> selectedID{};
    // A source an automatic choice keeps until it expires (after a next or previous on it).
    std::optional<NavigationTarget> navigationTarget{};

    // A named source or player wins whatever its state; otherwise the navigation target, then the
    // system session's application, then the first playable candidate.
    std::optional<std::string> resolve(const std::vector<MediaCandidate>& candidates,
                                       const MediaSelection& selection, double now);
};

}  // namespace orvanta
