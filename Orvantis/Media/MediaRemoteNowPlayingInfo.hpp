#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Orvantis/Media/SystemMediaSeekTimeline.hpp"
#include "Orvantis/Wire/TrackInfo.hpp"

namespace orvanta {

// One reading of the system now-playing session. An absent reading (no value at all) means the
// adapter could not answer; a present one with `isSystemSession` false means nothing plays there
// (every reading of the fallback player is also marked so).
struct MediaRemoteNowPlayingInfo {
    std::optional<bool> playing{};
    std::optional<TrackInfo> track{};
    std::optional<std::string> bundleIdentifier{};
    std::optional<std::int32_t> processIdentifier{};
    bool isSystemSession = false;
    // Present only when the reading supports seeking.
    std::optional<SystemMediaSeekTimeline> seekTimeline{};

    bool operator==(const MediaRemoteNowPlayingInfo&) const = default;
};

}  // namespace orvanta
