#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

#include "Base/IntervalTally.hpp"
#include "Base/Uuid.hpp"

namespace tarnwick {

// What each address on the network has cost the host lately: the key agreements and signatures
// its connections asked for, the unverified connections it wasted, and the frames of its
// connections refused while a PIN window is open. One host flooding the lanes uses up its own
// share and is then turned away, without touching the share of a phone on another address or
// ending the user's window. Bounded: the address heard from least recently makes way for a new one.
class RemoteSourceLedger {
public:
    // Pair-verify and pair-setup starts an address may make at once, and how fast its share comes
    // back. A phone needs one per connection; a start that ends in a proven paired key is given
    // back, so a phone that reconnects often is never held up by its own earlier connections.
    static constexpr double keyWorkBurst = 8;
    static constexpr double keyWorkPerSecond = 1;
    // An address told about refused key work hears again only after this long, with the count.
    static constexpr double keyWorkRefusalLogInterval = 10;
    // Unverified connections an address lost (closed before they proved a key) count against it
    // for a while: half of the count is forgotten after this long.
    static constexpr double wasteHalfLife = 30;
    // Refused frames an address may have in one window before it is turned away until the window ends.
    static constexpr int failuresPerWindow = 5;
    static constexpr std::size_t maximumSources = 1024;

    // Takes one start's worth of key work at `now` (uptime, seconds); false when the address has
    // none left, and then nothing is taken.
    bool takeKeyWork(const std::string& source, double now);
    // Gives one start back: it ended in a proven paired key.
    void returnKeyWork(const std::string& source, double now);
    // Counts a start refused for want of key work; returns the refusals to report when a line is
    // due for the address (the first one, then at most one an interval), none otherwise.
    std::optional<int> countKeyWorkRefusal(const std::string& source, double now);
    // Counts an unverified connection of `source` that ended.
    void countWaste(const std::string& source, double now);
    // The decayed count of the address's wasted connections.
    double waste(const std::string& source, double now) const;
    // Counts a refused frame of `source` in `window`; true when the address has now used up its
    // share of that window.
    bool countFailure(const std::string& source, base::Uuid window, double now);
    // Whether the address used up its share of `window`.
    bool isBarred(const std::string& source, base::Uuid window) const;

private:
    struct Entry {
        double tokens = keyWorkBurst;
        double refilledAt = 0;
        std::optional<base::Uuid> window;
        int failures = 0;
        double waste = 0;
        double wastedAt = 0;
        base::IntervalTally refusals{keyWorkRefusalLogInterval};
    };

    Entry& entry(const std::string& source, double now);
    static double decayedWaste(const Entry& entry, double now);

    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace tarnwick
