// The status answers: the volume read and the now-playing read side by side, answered once
// both are in or after the time-out, whichever comes first.
#include "Orvantis/Commands/CommandController.hpp"

namespace orvanta {
namespace {

struct StatusCells {
    std::optional<std::int64_t> volume;
    std::optional<bool> muted;
    MediaRemoteClient::Reading nowPlaying;
    int readsLeft = 2;
    bool answered = false;
    base::TimerId timeout = 0;
};

}  // namespace

void CommandController::handleStatus(const CommandMessage& command, Completion completion) {
    const bool remoteVolume = command.action.kind() == CommandAction::remoteVolumeStatus;
    auto cells = std::make_shared<StatusCells>();
    auto finish = [this, weak = std::weak_ptr(self_), cells, command, remoteVolume,
                   completion = std::move(completion)] {
        if (cells->answered || !weak.lock()) return;
        cells->answered = true;
        timeSource_.loop().cancel(cells->timeout);
        ResultData data;
        // A volume that could not be read is left out rather than shown as a made-up value.
        data.volume = cells->volume;
        data.muted = cells->muted;
        if (!remoteVolume) data.bluetoothWakeEnabled = bluetoothWake_.isEnabled();
        if (cells->nowPlaying) {
            data.playing = cells->nowPlaying->playing;
            if (remoteVolume) {
                if (const auto& track = cells->nowPlaying->track) {
                    data.currentTrack = TrackInfo{.title = track->title,
                                                  .artist = track->artist,
                                                  .bundleIdentifier = track->bundleIdentifier};
                }
            } else {
                data.currentTrack = cells->nowPlaying->track;
            }
        }
        data.nativeVolumeKeysVersion = 1;
        data.mediaControlVersion = 1;
        completion(success(command, std::move(data)));
    };
    auto shared = std::make_shared<decltype(finish)>(std::move(finish));
    auto readDone = [cells, shared] {
        if (--cells->readsLeft == 0) (*shared)();
    };

    if (remoteVolume) {
        systemController_->readVolume(
            [cells, readDone](std::optional<std::int64_t> volume, std::optional<bool> muted) {
                cells->volume = volume;
                cells->muted = muted;
                readDone();
            });
    } else if (systemController_->audioStateReader().isOverloaded()) {
        readDone();
    } else {
        systemController_->audioStateReader().read([cells, readDone](std::optional<SystemAudioState> state) {
            if (state) {
                cells->volume = state->volume;
                cells->muted = state->muted;
            }
            readDone();
        });
    }
    // The volume status shows the system session only; the full status lets the fallback player in.
    mediaController_->mediaRemoteClient().readForStatus(
        remoteVolume, true, [cells, readDone](MediaRemoteClient::Reading reading) {
            cells->nowPlaying = std::move(reading);
            readDone();
        });
    if (!cells->answered)
        cells->timeout = timeSource_.loop().callAfter(statusTimeout, [shared] { (*shared)(); });
}

}  // namespace orvanta
