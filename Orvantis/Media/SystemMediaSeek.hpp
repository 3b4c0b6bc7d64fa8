#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "Orvantis/Media/MediaRemoteNowPlayingInfo.hpp"

namespace orvanta {

// How one relative seek of the system session ended.
namespace SystemMediaSeekOutcome {
struct Rejected {
    std::string error;
    bool operator==(const Rejected&) const = default;
};
struct Confirmed {
    bool operator==(const Confirmed&) const = default;
};
struct Unconfirmed {
    bool operator==(const Unconfirmed&) const = default;
};
}  // namespace SystemMediaSeekOutcome
using SystemMediaSeekResult =
    std::variant<SystemMediaSeekOutcome::Rejected, SystemMediaSeekOutcome::Confirmed,
                 SystemMediaSeekOutcome::Unconfirmed>;

// The plain form the log prints: confirmed, unconfirmed or rejected("CODE").
std::string describe(const SystemMediaSeekResult& outcome);

struct SystemMediaSeekCollaborators {
    std::function<bool()> isAuthorized;
    std::function<bool(const MediaRemoteNowPlayingInfo&)> matchesTarget;
    // A fresh reading, delivered on the main loop.
    std::function<void(std::function<void(std::optional<MediaRemoteNowPlayingInfo>)>)> read;
    // System uptime in seconds.
    std::function<double()> now;
    // Sends the absolute position; reports whether it went out.
    std::function<void(double, std::function<void(bool)>)> seek;
    // Runs the closure on the main loop after the delay in seconds.
    std::function<void(double, std::function<void()>)> schedule;
    std::function<void(SystemMediaSeekResult)> completion;
};

// Turns a jump of -10 or +10 seconds into an absolute position from a fresh reading, sends it and
// watches the timeline until the player is seen there (at most three re-reads within 2.25 s).
// The completion is called exactly once, on the main loop.
void performSystemSeek(const std::optional<MediaRemoteNowPlayingInfo>& reading, double offset,
                       SystemMediaSeekCollaborators collaborators);

}  // namespace orvanta
