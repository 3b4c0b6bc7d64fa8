#pragma once

#include <optional>

#include "Orvantis/Adapters/TencentPlayback.hpp"
#include "Orvantis/Adapters/YoukuPlayback.hpp"
#include "Orvantis/Wire/MediaAction.hpp"
#include "Orvantis/Wire/MediaSource.hpp"

namespace orvanta {

// What a control route remembers at the moment of sending, to judge the player's re-reads.
struct MediaControlReadback {
    enum class Decision { confirmed, waiting, unconfirmed };

    MediaAction action = MediaAction::toggle;
    MediaSource before{};
    std::optional<YoukuPlaybackEvidence> youkuBefore{};
    double sentAt = 0;  // wall clock
    bool requiresYoukuEvidence = false;
    std::optional<TencentEpisodeTransition> tencentTransition{};
    bool requiresTencentEvidence = false;
    std::optional<TencentPlaybackEvidence> tencentBefore{};
    bool requiresDouyinEvidence = false;

    // Whether the re-read shows the action's effect, may still show it on a later re-read, or
    // will not. `attempt` counts re-reads from 1; `elapsed` is seconds since the send.
    Decision decide(const std::optional<MediaSource>& after,
                    const std::optional<YoukuPlaybackEvidence>& youkuAfter, int attempt,
                    const std::optional<TencentPlaybackEntry>& tencentEntry,
                    const std::optional<TencentPlaybackEvidence>& tencentAfter, double elapsed) const;
};

std::string_view toString(MediaControlReadback::Decision decision);

}  // namespace orvanta
