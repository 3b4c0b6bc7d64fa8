#pragma once

#include <functional>
#include <optional>

#include "Orvantis/Adapters/TencentMediaTarget.hpp"
#include "Orvantis/Adapters/TencentPlayback.hpp"

namespace orvanta {

// The playback evidence of the player's logs for a target, read off the main loop; the answer
// comes on the main loop.
class TencentJournalReading {
public:
    virtual ~TencentJournalReading() = default;
    virtual void evidence(const TencentMediaTarget& target,
                          std::function<void(std::optional<TencentPlaybackEvidence>)> completion) = 0;
};

}  // namespace orvanta
