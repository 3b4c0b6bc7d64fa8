/*
 * Counts the invalidation requests and does nothing else, so a test can check their number.
 */
#pragma once

#include "Orvantis/Media/NowPlayingCacheInvalidating.hpp"

namespace orvanta::fakes {

class RecordingNowPlayingCache final : public NowPlayingCacheInvalidating {
public:
    void invalidateNowPlaying() override { ++invalidations; }

    int invalidations = 0;
};

}  // namespace orvanta::fakes
