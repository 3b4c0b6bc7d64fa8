#pragma once

#include <functional>
#include <optional>

#include "Base/Uuid.hpp"
#include "Orvantis/Core/CommandMessage.hpp"
#include "Orvantis/Core/CommandResult.hpp"
#include "Orvantis/Core/TrackInfo.hpp"
#include "Orvantis/Media/MediaAction.hpp"

namespace orvanta {

// What the status commands show of the system now-playing session.
struct NowPlayingStatus {
    bool playing = false;
    TrackInfo track{};
};

// The media side the command controller hands its media work to: the media-session commands,
// the transport commands, the now-playing reading for status answers and the TV remote's media
// actions. Confined to the main loop; each completion is called exactly once there.
class MediaCommandHandling {
public:
    using Completion = std::function<void(CommandResult)>;
    using Authorization = std::function<bool()>;

    virtual ~MediaCommandHandling() = default;

    // The media_* actions; `receiveTime` is the uptime when the command was dispatched.
    virtual void handleMediaCommand(const CommandMessage& command, const base::Uuid& connectionID,
                                    Authorization isAuthorized, double receiveTime,
                                    Completion completion) = 0;
    // "play", "pause", "playpause", "next", "next_track", "previous", "prev_track", "previous_track".
    virtual void handleTransport(const CommandMessage& command, Authorization isAuthorized,
                                 Completion completion) = 0;
    // `systemOnly`: only the system session's reading, never a fallback player's.
    virtual void readForStatus(bool systemOnly,
                               std::function<void(std::optional<NowPlayingStatus>)> completion) = 0;
    // A fresh reading of the system session, then the action, sent only while `isAuthorized`.
    virtual void performRemoteAction(MediaAction action, Authorization isAuthorized) = 0;
};

}  // namespace orvanta
