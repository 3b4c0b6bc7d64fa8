#pragma once

#include <functional>

#include "Base/ControlTimeSource.hpp"
#include "Base/Task.hpp"
#include "Orvantis/Commands/CommandControlling.hpp"
#include "Orvantis/KeepAwake/KeepAwakeCommandHandler.hpp"

namespace orvanta {

// Runs the phone's commands. Media, volume, key, brightness, lock, sleep and status commands are
// not built yet, so every command is answered as one this computer does not know: the phone
// learns at once that nothing happened, and nothing on the computer changes.
class CommandController final : public CommandControlling,
                                private MediaKeyHoldReleasing,
                                private NowPlayingCacheInvalidating {
public:
    CommandController(std::function<base::Awaitable<bool>()> prepareKeepAwakeForSleep,
                      KeepAwakeCommandHandler& keepAwake, base::ControlTimeSource& timeSource)
        : prepareKeepAwakeForSleep_(std::move(prepareKeepAwakeForSleep)),
          keepAwake_(keepAwake),
          timeSource_(timeSource) {}

    void execute(const CommandMessage& command, const InboundCommandContext& context,
                 std::function<bool()> isAuthorized, std::function<void(CommandResult)> completion) override;

    MediaKeyHoldReleasing& mediaKeyHold() override { return *this; }
    NowPlayingCacheInvalidating& nowPlayingCache() override { return *this; }

private:
    // No key is ever held and nothing is cached yet.
    void release() override {}
    void releaseConnection(const base::Uuid&) override {}
    void invalidateNowPlaying() override {}

    std::function<base::Awaitable<bool>()> prepareKeepAwakeForSleep_;
    KeepAwakeCommandHandler& keepAwake_;
    base::ControlTimeSource& timeSource_;
};

}  // namespace orvanta
