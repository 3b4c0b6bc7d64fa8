#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Orvantis/Media/MediaRemoteClient.hpp"
#include "Orvantis/Media/MediaRemoteReader.hpp"
#include "Orvantis/Wire/CommandResult.hpp"
#include "Orvantis/Wire/MediaAction.hpp"

namespace orvanta {

// Drives the system now-playing session: play, pause, toggle, next, previous and seek go through
// its client to the adapter. Two exist: command execution's (shared with the media sessions and
// the TV remote) and the proximity lock's; they share nothing. Confined to the main loop.
class MediaController {
public:
    // Where the adapter and the fallback player's tool live, and where their runs take place.
    struct Setup {
        MediaRemoteReader::Locations adapter{};
        std::filesystem::path musicTool{};
        std::function<bool()> isMusicRunning{};
        MediaRemoteReader::ArtworkEncoder encodeArtwork{};
        // One thread: the readings. Commands run on `sendQueue`, which may have several.
        std::shared_ptr<base::BackgroundQueue> readQueue{};
        std::shared_ptr<base::BackgroundQueue> sendQueue{};
    };

    explicit MediaController(MediaRemoteClient::Collaborators collaborators);
    // A controller whose client runs our adapter and the fallback player's tool through `executor`.
    static std::unique_ptr<MediaController> make(base::ControlTimeSource& clock,
                                                 platform::BoundedProcessExecuting& executor, Setup setup);

    // The adapter's "send" number of an action: play 0, pause 1, toggle 2, next 4, previous 5.
    static int commandNumber(MediaAction action);

    void send(MediaAction action, MediaRemoteClient::Guard shouldLaunch,
              std::function<void(bool)> completion);
    // Asks `isAllowed` now and again right before the adapter starts.
    void sendIfAllowed(MediaAction action, MediaRemoteClient::Guard isAllowed,
                       std::function<void(bool)> completion);
    // A fresh reading of the system session.
    void readNowPlaying(MediaRemoteClient::ReadCompletion completion);
    void seek(double position, MediaRemoteClient::Guard shouldLaunch, std::function<void(bool)> completion);

    MediaRemoteClient& mediaRemoteClient() { return *mediaRemoteClient_; }

private:
    std::unique_ptr<MediaRemoteClient> mediaRemoteClient_;
};

// The answer of a transport command after it was sent: the playing state and the track read back
// (the fallback player counts). `fallbackPlaying` stands in when the reading has no playing state;
// without `includePlaying` the answer carries no playing state at all.
void reportMediaResultWithPlayback(MediaController& controller, std::optional<bool> fallbackPlaying,
                                   bool includePlaying, const CommandMessage& command,
                                   const base::ControlTimeSource& clock,
                                   std::function<void(CommandResult)> completion);

}  // namespace orvanta
