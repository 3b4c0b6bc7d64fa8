#pragma once

#include <functional>
#include <map>
#include <string>

#include "Base/ControlTimeSource.hpp"
#include "Orvantis/Media/MediaController.hpp"
#include "Orvantis/Media/SystemMediaKeyRoute.hpp"
#include "Orvantis/Media/SystemMediaSeek.hpp"
#include "Orvantis/Wire/CommandMessage.hpp"
#include "Orvantis/Wire/CommandResult.hpp"
#include "Orvantis/Wire/MediaSeekRequest.hpp"
#include "Orvantis/Wire/MediaSnapshot.hpp"

namespace orvanta {

// A running application as the snapshot found it, checked again while the seek runs.
struct SeekTargetApplication {
    MediaTargetApplication application{};
    // False once the application has ended.
    std::function<bool()> isRunning{};
    // Its source identifier now (bundle identifier, process identifier and launch time).
    std::function<std::string()> sourceIdentifier{};
};

// Moves the system session's playing item ten seconds back or forward (the media seek), after the
// dispatcher rebuilt the snapshot, and answers with that snapshot. Confined to the main loop.
class SystemSeekRoute {
public:
    using Completion = std::function<void(CommandResult)>;

    struct Collaborators {
        base::ControlTimeSource& clock;
        MediaController& controller;
        std::function<bool()> configurationRemoteControlEnabled;
        std::function<bool(const MediaRemoteNowPlayingInfo&, const MediaTargetApplication&,
                           const std::string& sourceID)>
            isSystemSessionOwner;
        // The answer with the snapshot, as the media sessions give it.
        std::function<CommandResult(const CommandMessage&, MediaSnapshot)> snapshotResult;
        std::function<CommandResult(const CommandMessage&, std::string error, MediaSnapshot)> failureResult;
    };

    explicit SystemSeekRoute(Collaborators collaborators) : c_(std::move(collaborators)) {}

    // `isAuthorized` is the command's own authorization (connection still ready, phone still
    // paired): a seek that waited behind others drives nothing once it fails.
    void seekSystemSession(const MediaSnapshot& snapshot,
                           const std::map<std::string, SeekTargetApplication>& applications,
                           const MediaSeekRequest& request, const CommandMessage& command,
                           std::function<bool()> isAuthorized, Completion completion);

private:
    void finishSeek(const SystemMediaSeekResult& outcome, const std::string& label, MediaSnapshot snapshot,
                    const CommandMessage& command, const Completion& completion) const;

    Collaborators c_;
};

}  // namespace orvanta
