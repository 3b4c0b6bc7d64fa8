#pragma once

#include <optional>
#include <vector>

#include "Orvantis/AppleTV/RemoteButton.hpp"

namespace orvanta {

// Counts one session's play/pause presses: presses within 0.35 s of each other are collected;
// one toggles, two skip to the next item, a third goes to the previous item at once.
struct AppleTVMediaClickSequence {
    static constexpr double window = 0.35;

    // On the continuous clock; none while no press is pending.
    std::optional<double> deadline;
    int count = 0;

    // What to perform now, in order.
    std::vector<RemoteMediaAction> press(double now);
    std::optional<RemoteMediaAction> resolveExpired(double now);
};

}  // namespace orvanta
