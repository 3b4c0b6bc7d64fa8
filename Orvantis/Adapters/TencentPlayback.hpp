#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Orvantis/Adapters/TencentEpisode.hpp"
#include "Orvantis/Wire/MediaPlaybackState.hpp"

namespace orvanta {

// What the video player's log shows about one playback. Times are wall-clock seconds since 1970.
struct TencentPlaybackEvidence {
    std::string controller{};  // "0x" and lower-case hexadecimal digits
    std::string item{};
    double startedAt = 0;
    MediaPlaybackState state = MediaPlaybackState::playing;
    double stateChangedAt = 0;
    std::optional<TencentEpisodeID> episodeID{};
    std::optional<std::int64_t> episodeNumber{};
    std::optional<TencentEpisodeID> next{};  // the item the controller has queued

    bool operator==(const TencentPlaybackEvidence&) const = default;

    // Same controller, same item, same start: the episode, state and next item do not count.
    bool isSamePlayback(const TencentPlaybackEvidence& other) const {
        return controller == other.controller && item == other.item && startedAt == other.startedAt;
    }
};

struct TencentEpisodeTransition;

// One playback of one numbered episode.
struct TencentPlaybackEntry {
    TencentEpisodeID id{};
    std::int64_t number = 0;
    std::string controller{};
    std::string item{};
    double startedAt = 0;
    MediaPlaybackState state = MediaPlaybackState::unknown;
    std::optional<TencentEpisodeID> next{};
    std::optional<double> stateChangedAt{};

    bool operator==(const TencentPlaybackEntry&) const = default;

    // Only evidence that names both the episode id and its number makes an entry.
    static std::optional<TencentPlaybackEntry> fromEvidence(const TencentPlaybackEvidence& evidence);

    // Same episode id, controller, item and start.
    bool isSamePlayback(const TencentPlaybackEntry& other) const;
    // The evidence shows this very playback (controller, item and start).
    bool isSamePlayback(const TencentPlaybackEvidence& evidence) const {
        return controller == evidence.controller && item == evidence.item && startedAt == evidence.startedAt;
    }
    // The entry is the expected episode, a playback other than the one before the command, and
    // started at or after the send.
    static bool confirms(const std::optional<TencentPlaybackEntry>& entry,
                         const TencentEpisodeTransition& transition);
};

// A next or previous episode command that was sent and waits to be seen.
struct TencentEpisodeTransition {
    TencentPlaybackEntry before{};
    TencentEpisodeID expected{};
    double sentAt = 0;

    bool operator==(const TencentEpisodeTransition&) const = default;
};

// The playing episode placed between its neighbours on the show's list.
struct TencentEpisodeContext {
    TencentPlaybackEntry playback{};
    TencentEpisode current{};
    std::optional<TencentEpisode> previous{};
    std::optional<TencentEpisode> next{};

    bool operator==(const TencentEpisodeContext&) const = default;

    // "previous=true next=false" and so on.
    std::string navigationSummary() const;
};

// The answer of one successful episode inspection.
struct TencentEpisodeSample {
    TencentPlaybackEvidence evidence{};
    std::optional<TencentEpisodeContext> context{};
    std::optional<std::string> navigationStatus{};  // the catalog's "loading" or "retrying"
};

}  // namespace orvanta
