#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// Lets a play-log read through only for a player window seen twice in a row: the same process
// run and the same single window title. The first sight of a window is remembered and refused.
struct YoukuPlaybackWindowGate {
    std::optional<std::string> identity{};

    static constexpr std::size_t titleLimit = 300;

    // "pid:launch" of one run of the player's process.
    static std::string processIdentity(std::int32_t processIdentifier, double launchDate);
    // A title the player gives its player window: not empty, at most 300 characters, ending
    // with "-优酷".
    static bool isPlayerTitle(const std::optional<std::string>& title);

    bool admit(const std::string& processIdentity, const std::optional<std::string>& title,
               const std::vector<std::string>& playerWindowTitles);
};

}  // namespace orvanta
