/*
 * Turns media actions into the adapter's command words and passes them, with their guards and
 * completions, to the one client that the controller owns. make builds the two readers and wraps
 * them in the callbacks handed to that client along with its queues. reportMediaResultWithPlayback
 * reads through the same client and shapes the reading into a command's answer.
 */
#include "Orvantis/Media/MediaController.hpp"

namespace orvanta {

MediaController::MediaController(MediaRemoteClient::Collaborators collaborators)
    : mediaRemoteClient_(std::make_unique<MediaRemoteClient>(std::move(collaborators))) {}

std::unique_ptr<MediaController> MediaController::make(base::ControlTimeSource& clock,
                                                       platform::BoundedProcessExecuting& executor,
                                                       Setup setup) {
    // The readers outlive any run queued for them: each run holds them.
    auto reader = std::make_shared<MediaRemoteReader>(executor, std::move(setup.adapter), clock,
                                                      std::move(setup.encodeArtwork));
    auto music = std::make_shared<MusicNowPlayingReader>(executor, std::move(setup.musicTool),
                                                         std::move(setup.isMusicRunning));
    // The callbacks capture the shared pointers by value, so a reader lives as long as the last
    // copy of a callback that uses it, even past this function and the controller.
    return std::make_unique<MediaController>(MediaRemoteClient::Collaborators{
        .clock = clock,
        .readQueue = std::move(setup.readQueue),
        .sendQueue = std::move(setup.sendQueue),
        .readSystem = [reader] { return reader->readSystem(); },
        .readFallback = [music] { return music->readAppleMusicNowPlaying(); },
        .isMusicRunning = [music] { return music->isAppleMusicRunning(); },
        .runCommand =
            [reader](const std::vector<std::string>& words, const std::function<bool()>& mayLaunch) {
                return reader->perform(words, mayLaunch);
            },
        .systemSeekFixEnabled = [reader] { return reader->systemSeekFixEnabled(); },
    });
}

int MediaController::commandNumber(MediaAction action) {
    switch (action) {
        case MediaAction::play: return 0;
        case MediaAction::pause: return 1;
        case MediaAction::toggle: return 2;
        case MediaAction::next: return 4;
        case MediaAction::previous: return 5;
    }
    // Reached only by a value outside the enum, which is then sent as a toggle.
    return 2;
}

void MediaController::send(MediaAction action, MediaRemoteClient::Guard shouldLaunch,
                           std::function<void(bool)> completion) {
    // The number travels as text: next becomes the words "send" and "4".
    mediaRemoteClient_->send({"send", std::to_string(commandNumber(action))}, std::move(shouldLaunch),
                             std::move(completion));
}

void MediaController::sendIfAllowed(MediaAction action, MediaRemoteClient::Guard isAllowed,
                                    std::function<void(bool)> completion) {
    // An empty guard counts as a refusal. The completion then runs before this method returns, so
    // callers must be ready for an immediate answer.
    if (!isAllowed || !isAllowed()) return completion(false);
    // The guard is passed on after its first call, because permission may be withdrawn while the
    // command waits for its turn.
    send(action, std::move(isAllowed), std::move(completion));
}

void MediaController::readNowPlaying(MediaRemoteClient::ReadCompletion completion) {
    mediaRemoteClient_->read(true, false, std::move(completion));
}

void MediaController::seek(double position, MediaRemoteClient::Guard shouldLaunch,
                           std::function<void(bool)> completion) {
    // The position is handed on as given; no range is checked here.
    mediaRemoteClient_->seek(position, std::move(shouldLaunch), std::move(completion));
}

void reportMediaResultWithPlayback(MediaController& controller, std::optional<bool> fallbackPlaying,
                                   bool includePlaying, const CommandMessage& command,
                                   const base::ControlTimeSource& clock,
                                   std::function<void(CommandResult)> completion) {
    // The command is copied into the callback but the clock is held by reference, so the clock
    // must outlive the reading.
    controller.mediaRemoteClient().read(
        false, false,
        [fallbackPlaying, includePlaying, command, &clock,
         completion = std::move(completion)](MediaRemoteClient::Reading reading) {
            ResultData data;
            // What counts is whether the reading has a playing state, not its value: a reading of
            // false wins over a fallback of true.
            if (includePlaying)
                data.playing = reading && reading->playing ? reading->playing : fallbackPlaying;
            if (reading) data.currentTrack = reading->track;
            // A failed reading still answers success, only without a track. The time is that of
            // the answer, not of the send.
            completion(CommandResult::success(command, clock.wallTime(), std::move(data)));
        });
}

}  // namespace orvanta
