#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

#include "Base/Uuid.hpp"

namespace tarnwick {

// What each address on the network has cost the host lately: the key agreements and signatures
// its connections asked for, and the frames of its connections refused while a PIN window is
// open. One host flooding the lanes uses up its own share and is then turned away, without
// touching the share of a phone on another address or ending the user's window. Bounded: the
// address heard from least recently makes way for a new one.
class RemoteSourceLedger {
public:
    // Pair-verify and pair-setup starts an address may make at once, and how fast its share comes
    // back. A phone needs one per connection and reconnects rarely.
    static constexpr double keyWorkBurst = 8;
    static constexpr double keyWorkPerSecond = 1;
    // Refused frames an address may have in one window before it is turned away until the window ends.
    static constexpr int failuresPerWindow = 5;
    static constexpr std::size_t maximumSources = 1024;

    // Takes one start's worth of key work at `now` (uptime, seconds); false when the address has
    // none left, and then nothing is taken.
    bool takeKeyWork(const std::string& source, double now);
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
    };

    Entry& entry(const std::string& source, double now);

    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace tarnwick
