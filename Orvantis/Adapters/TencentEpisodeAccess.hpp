#pragma once

#include <functional>
#include <optional>

#include "Orvantis/Adapters/TencentMediaTarget.hpp"
#include "Orvantis/Adapters/TencentPlayback.hpp"

namespace orvanta {

// What the client asks about the player's playback and episodes. Each answer comes once, on the
// main loop; a failure is an absent answer.
class TencentEpisodeAccess {
public:
    virtual ~TencentEpisodeAccess() = default;

    virtual void episodeSample(const TencentMediaTarget& target,
                               std::function<void(std::optional<TencentEpisodeSample>)> completion) = 0;
    virtual void verifiedEvidence(const TencentMediaTarget& target,
                                  std::function<void(std::optional<TencentPlaybackEvidence>)> completion) = 0;
    // The entry made from the verified evidence.
    void playbackEntry(const TencentMediaTarget& target,
                       std::function<void(std::optional<TencentPlaybackEntry>)> completion) {
        verifiedEvidence(target,
                         [completion = std::move(completion)](std::optional<TencentPlaybackEvidence> ev) {
                             completion(ev ? TencentPlaybackEntry::fromEvidence(*ev) : std::nullopt);
                         });
    }
};

}  // namespace orvanta
