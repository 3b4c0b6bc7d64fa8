#pragma once

#include "Orvantis/Commands/CommandExecuting.hpp"
#include "Orvantis/Core/PermissionHelper.hpp"
#include "Orvantis/Media/MediaCommandHandling.hpp"
#include "Orvantis/Media/MediaKeyHoldReleasing.hpp"
#include "Orvantis/Media/NowPlayingCacheInvalidating.hpp"

namespace orvanta {

// The command controller as the application wires it: it runs commands, owns the held media
// key, the media client whose now-playing reading commands invalidate, and the media sessions.
class CommandControlling : public CommandExecuting {
public:
    // Made on the first media command and kept.
    virtual MediaCommandHandling& mediaSessions() = 0;
    // The permission check the router applies before any of the controller's commands.
    virtual const PermissionHelper& permissions() const = 0;
    virtual MediaKeyHoldReleasing& mediaKeyHold() = 0;
    virtual NowPlayingCacheInvalidating& nowPlayingCache() = 0;
};

}  // namespace orvanta
