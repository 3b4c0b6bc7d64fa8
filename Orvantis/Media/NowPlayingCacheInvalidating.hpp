#pragma once

namespace orvanta {

// The media client's cached now-playing reading. A command that changes media state drops it
// before it runs and again when it completes, so no status answer shows the state from before.
class NowPlayingCacheInvalidating {
public:
    virtual ~NowPlayingCacheInvalidating() = default;

    // Takes a new reading generation, clears the cached reading and cancels its expiry.
    virtual void invalidateNowPlaying() = 0;
};

}  // namespace orvanta
