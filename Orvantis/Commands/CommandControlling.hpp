#pragma once

#include "Orvantis/Commands/CommandExecuting.hpp"
#include "Orvantis/Media/MediaKeyHoldReleasing.hpp"
#include "Orvantis/Media/NowPlayingCacheInvalidating.hpp"

namespace orvanta {

// The command controller as the application wires it: it runs commands, owns the held media
// key and the media client whose now-playing reading commands invalidate.
class CommandControlling : public CommandExecuting {
public:
    virtual MediaKeyHoldReleasing& mediaKeyHold() = 0;
    virtual NowPlayingCacheInvalidating& nowPlayingCache() = 0;
};

}  // namespace orvanta
