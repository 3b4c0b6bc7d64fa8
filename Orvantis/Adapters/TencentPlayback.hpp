#pragma once

#include <optional>
#include <string>

#include "Orvantis/Wire/MediaPlaybackState.hpp"

namespace orvanta {

// What the Tencent Video player log showed last. Times are wall-clock seconds since 1970.
struct TencentPlaybackEvidence {
    std::string controller{};
    std::string item{};
    double startedAt = 0;
    MediaPlaybackState state = MediaPlaybackState::unknown;
    double stateChangedAt = 0;
    std::optional<std::string> episodeID{};
    std::optional<int> episodeNumber{};
    std::optional<std::string> next{};
};

// One playback as the log describes it.
struct TencentPlaybackEntry {
    std::string controller{};
    std::string item{};
    double startedAt = 0;
    MediaPlaybackState state = MediaPlaybackState::unknown;
    std::optional<std::string> episodeID{};
    std::optional<int> episodeNumber{};
    std::optional<std::string> next{};

    bool isSamePlayback(const TencentPlaybackEntry& other) const {
        return episodeID == other.episodeID && controller == other.controller && item == other.item &&
               startedAt == other.startedAt;
    }
};

// A next or previous episode that was asked for and not yet seen.
struct TencentEpisodeTransition {
    TencentPlaybackEntry before{};
    std::string expected{};  // the episode identifier
    double sentAt = 0;
};

// The entry shows the expected episode and started at or after the send.
inline bool tencentEntryConfirms(const std::optional<TencentPlaybackEntry>& entry,
                                 const TencentEpisodeTransition& transition) {
    return entry && entry->episodeID == transition.expected && entry->startedAt >= transition.sentAt;
}

}  // namespace orvanta
