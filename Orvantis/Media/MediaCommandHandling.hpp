#pragma once

#include <functional>

#include "Base/Uuid.hpp"
#include "Orvantis/Wire/CommandMessage.hpp"
#include "Orvantis/Wire/CommandResult.hpp"

namespace orvanta {

class MediaController;
class SystemMediaKeyHold;
class SystemAudioKeyEvents;

// What command execution lends the media sessions: its now-playing controller (shared with the
// transport commands and the TV remote), its one media-key hold and the special-key events.
struct MediaSessionServices {
    MediaController& mediaController;
    SystemMediaKeyHold& mediaKeyHold;
    SystemAudioKeyEvents& keyEvents;
};

// The media sessions as the router hands them the media_* actions, once the action's gate and
// permission let them through. Confined to the main loop; each completion is called exactly once
// there.
class MediaCommandHandling {
public:
    using Completion = std::function<void(CommandResult)>;
    using Authorization = std::function<bool()>;

    virtual ~MediaCommandHandling() = default;

    // The media_* actions; `receiveTime` is the uptime when the command was dispatched.
    virtual void handleMediaCommand(const CommandMessage& command, const base::Uuid& connectionID,
                                    Authorization isAuthorized, double receiveTime,
                                    Completion completion) = 0;
};

}  // namespace orvanta
