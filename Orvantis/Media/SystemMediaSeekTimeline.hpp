#pragma once

#include <optional>
#include <string>

namespace orvanta {

// Where the system session's playing item stood when it was read, and how it moves from there.
// Seeks are computed from it and confirmed against a later one.
struct SystemMediaSeekTimeline {
    std::string identity{};  // "content:..." when derived from the item's content identifier
    double position = 0;     // seconds at `observedAt`
    double duration = 0;     // seconds
    bool playing = false;
    double rate = 0;        // 1 = normal speed
    double observedAt = 0;  // system uptime in seconds
    std::optional<std::string> metadataIdentity{};

    bool isValid() const;
    // The same playing item, judged by identity, metadata identity and duration.
    bool sameItem(const SystemMediaSeekTimeline& other) const;
    // The absolute position a jump of exactly -10 or +10 seconds lands on, seen at `now`.
    std::optional<double> seekTarget(double offset, double now) const;
    // Whether this re-read timeline shows the player at `target`, moved the way the seek asked,
    // relative to `before` (the timeline the target was computed from at `sentAt`).
    bool confirms(const SystemMediaSeekTimeline& before, double target, double sentAt) const;

    bool operator==(const SystemMediaSeekTimeline&) const = default;
};

}  // namespace orvanta
