#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Base/ControlTimeSource.hpp"
#include "Base/Log.hpp"
#include "Base/Uuid.hpp"
#include "Orvantis/Media/MediaRemoteClient.hpp"
#include "Orvantis/Media/SystemAudioKeyEvents.hpp"
#include "Orvantis/Media/SystemMediaKeyHold.hpp"
#include "Orvantis/Wire/CommandMessage.hpp"
#include "Orvantis/Wire/CommandResult.hpp"
#include "Orvantis/Wire/MediaKeyRequest.hpp"

namespace orvanta {

// The running application a media request targets.
struct MediaTargetApplication {
    std::int32_t processIdentifier = 0;
    std::optional<std::string> bundleIdentifier{};
};

// The operational log of the media routes.
const base::Logger& mediaControlLogger();
void logMediaControl(const std::string& line);
// "request=" and the first 8 characters of the message identifier, or "none".
std::string mediaRequestLabel(const CommandMessage& command);
// A media failure without a snapshot: the code, and data with only the media control version.
CommandResult mediaFailureResult(const CommandMessage& command, double now, std::string error);

// Presses the system rewind and fast-forward keys for one player: the media-key action taps
// once, the held media-key action holds the key in phases through command execution's one hold. A key goes
// out only after a fresh reading shows the target application owning the system session. Confined to the main
// loop; every request is answered exactly once.
class SystemMediaKeyRoute {
public:
    using Completion = std::function<void(CommandResult)>;
    using Authorization = std::function<bool()>;

    struct Collaborators {
        base::ControlTimeSource& clock;
        MediaRemoteClient& client;
        SystemMediaKeyHold& hold;
        SystemAudioKeyEvents& keyEvents;
        // The first live application with that source identifier (and that bundle identifier when
        // one is given), or none.
        std::function<std::optional<MediaTargetApplication>(
            const std::string& sourceID, const std::optional<std::string>& bundleIdentifier)>
            findTarget;
        // The configuration's remote-control switch, read at the moment of acting.
        std::function<bool()> configurationRemoteControlEnabled;
        // Whether a reading belongs to the target application.
        std::function<bool(const MediaRemoteNowPlayingInfo&, const MediaTargetApplication&,
                           const std::string& sourceID)>
            isSystemSessionOwner;
    };

    explicit SystemMediaKeyRoute(Collaborators collaborators) : c_(std::move(collaborators)) {}

    // The held media key, outside the media command queue.
    void handleHold(const MediaKeyRequest& request, const CommandMessage& command,
                    const base::Uuid& connectionID, Authorization isRemoteControlEnabled,
                    Completion completion);
    // The media key: one press, as a queued command.
    void tap(const MediaKeyRequest& request, const CommandMessage& command,
             Authorization isRemoteControlEnabled, Completion completion);

private:
    // The route both forms share; `lease` is present for the hold form.
    void deliver(const MediaKeyRequest& request, const CommandMessage& command,
                 Authorization isRemoteControlEnabled,
                 std::optional<std::pair<MediaKeyRequest::HoldPhase, SystemMediaKeyHold::Lease>> hold,
                 Completion completion);
    CommandResult success(const CommandMessage& command) const;
    CommandResult failure(const CommandMessage& command, std::string error) const;

    Collaborators c_;
};

}  // namespace orvanta
