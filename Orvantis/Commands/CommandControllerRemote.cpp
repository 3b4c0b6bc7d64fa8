// The TV remote's hooks: arrow, select and back become keys, the play/pause button and the media
// actions go to the system now-playing session, the other system buttons to the remote's system
// actions, and the volume display is fed from the audio state reader.
#include "Orvantis/Commands/CommandController.hpp"

namespace orvanta {
namespace {

std::optional<platform::NamedKey> keyForButton(RemoteButton button) {
    switch (button) {
        case RemoteButton::up: return platform::NamedKey::up;
        case RemoteButton::down: return platform::NamedKey::down;
        case RemoteButton::left: return platform::NamedKey::left;
        case RemoteButton::right: return platform::NamedKey::right;
        case RemoteButton::select: return platform::NamedKey::returnKey;
        case RemoteButton::back: return platform::NamedKey::escape;
        default: return std::nullopt;
    }
}

MediaAction mediaActionFor(RemoteMediaAction action) {
    switch (action) {
        case RemoteMediaAction::play: return MediaAction::play;
        case RemoteMediaAction::pause: return MediaAction::pause;
        case RemoteMediaAction::toggle: return MediaAction::toggle;
        case RemoteMediaAction::next: return MediaAction::next;
        case RemoteMediaAction::previous: return MediaAction::previous;
    }
    return MediaAction::toggle;
}

}  // namespace

void CommandController::handleRemoteButton(RemoteButton button, const Authorization& isAuthorized) {
    if (!isAuthorized || !isAuthorized()) return;
    if (auto key = keyForButton(button)) {
        systemController_->pressKey(*key, [](SystemController::KeyOutcome) {});
        return;
    }
    switch (button) {
        case RemoteButton::playPause:
            if (isAuthorized()) performRemoteAction(MediaAction::toggle, isAuthorized);
            return;
        case RemoteButton::siri: return;
        default: appleTVSystemActions().perform(button, isAuthorized);
    }
}

void CommandController::handleRemoteMediaAction(RemoteMediaAction action, const Authorization& isAuthorized) {
    if (!isAuthorized || !isAuthorized()) return;
    performRemoteAction(mediaActionFor(action), isAuthorized);
}

void CommandController::performRemoteAction(MediaAction action, const Authorization& isAuthorized) {
    // The remote gets no answer: the outcome only matters to the player.
    mediaController_->mediaRemoteClient().readThenPerform(
        true, false, [](SystemMediaCommandOutcome) {}, runningProcesses_,
        [weak = std::weak_ptr(self_), isAuthorized](MediaAction sent, std::function<void(bool)> completion) {
            auto self = weak.lock();
            if (!self || !*self) return completion(false);
            (*self)->mediaController_->sendIfAllowed(sent, isAuthorized, std::move(completion));
        },
        action);
}

void CommandController::readRemoteAudioState(std::function<void(double, bool)> completion) {
    auto& reader = systemController_->audioStateReader();
    if (reader.isOverloaded()) return;
    reader.read([completion = std::move(completion)](std::optional<SystemAudioState> state) {
        if (state) completion(static_cast<double>(state->volume) / 100.0, state->muted);
    });
}

}  // namespace orvanta
