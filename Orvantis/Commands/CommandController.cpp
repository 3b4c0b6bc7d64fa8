/*
 * Builds the key, media, volume and system controllers from the collaborators it is given, then
 * turns each system action into a call of one handler. Keep-awake commands skip that dispatch and
 * go straight to their own handler. Results get their wall time from the shared time source, which
 * is why handlers answer through success and failure instead of building results themselves. The
 * media sessions and the TV's system actions come from factories on first use, and both are handed
 * the key events made in the constructor.
 */
#include "Orvantis/Commands/CommandController.hpp"

#include "Orvantis/Commands/UnavailableMediaCommands.hpp"

namespace orvanta {

CommandController::CommandController(std::function<base::Awaitable<bool>()> prepareForSystemSleep,
                                     KeepAwakeCommandHandler* keepAwake, Collaborators collaborators)
    : timeSource_(collaborators.timeSource),
      permissions_(collaborators.permissions),
      prepareForSystemSleep_(std::move(prepareForSystemSleep)),
      keepAwake_(keepAwake),
      mediaRunner_(collaborators.media.runner),
      runningProcesses_(std::move(collaborators.media.runningProcesses)),
      makeMediaSessions_(std::move(collaborators.media.makeMediaSessions)),
      bluetoothWake_(collaborators.bluetoothWake),
      makeAppleTVSystemActions_(std::move(collaborators.makeAppleTVSystemActions)),
      localized_(std::move(collaborators.localized)) {
    auto& keys = collaborators.system.keys;
    auto& audio = collaborators.system.audio;
    // The key events come first because the hold's two callbacks keep a bare pointer to them. The
    // class declares them before the hold, so they are also destroyed after it; keep that member
    // order.
    keyEvents_ = std::make_unique<SystemAudioKeyEvents>(collaborators.media.systemKeys);
    mediaKeyHold_ = std::make_unique<SystemMediaKeyHold>(
        timeSource_,
        [events = keyEvents_.get()](const SystemAudioKeyEvents::Event& event) { events->postEvent(event); },
        [events = keyEvents_.get()] { return events->canPostEvents(); });
    volumeKeyDriver_ = std::make_shared<NativeVolumeKeyDriver>(keys, audio);
    // The controller gets the driver by reference, not a share in it. Whoever keeps the controller
    // past this object's life must keep the driver too, as handleVolumeKey does by capturing both.
    nativeVolumeKeys_ = std::make_shared<NativeVolumeKeyController>(*volumeKeyDriver_, timeSource_);
    mediaController_ =
        MediaController::make(timeSource_, mediaRunner_, std::move(collaborators.media.nowPlaying));
    // The system collaborators are moved away last, since the keys and audio used above are taken
    // from them.
    systemController_ = std::make_unique<SystemController>(std::move(collaborators.system));
}

// Does not wait for callbacks still under way. Their handlers hold a weak pointer to self_, which
// dies with this object, so they return without touching it and the command they served gets no
// answer.
CommandController::~CommandController() {
    for (auto& task : tasks_) task.cancel();
    // A cancelled press only learns of it on a later turn of the loop, which the program's end
    // may never run: its watcher on the audio server goes now.
    nativeVolumeKeys_->stop();
}

CommandResult CommandController::success(const CommandMessage& command,
                                         std::optional<ResultData> data) const {
    return CommandResult::success(command, timeSource_.wallTime(), std::move(data));
}

CommandResult CommandController::failure(const CommandMessage& command, std::string error) const {
    return CommandResult::failure(command, timeSource_.wallTime(), std::move(error));
}

std::string CommandController::localizedText(std::string_view key) const {
    return localized_ ? localized_(key) : std::string(key);
}

MediaCommandHandling& CommandController::mediaSessions() {
    if (!mediaSessions_) {
        MediaSessionServices services{*mediaController_, *mediaKeyHold_, *keyEvents_};
        mediaSessions_ = makeMediaSessions_ ? makeMediaSessions_(services) : nullptr;
        // A missing factory and one that returns null end alike: the unavailable handler is
        // stored, so the factory is not asked again and callers get a valid reference.
        if (!mediaSessions_) mediaSessions_ = std::make_unique<UnavailableMediaCommands>(timeSource_);
    }
    return *mediaSessions_;
}

// The actions are declared after the key events they are given, so they are destroyed before them.
AppleTVSystemActing& CommandController::appleTVSystemActions() {
    if (!appleTVSystemActions_) {
        appleTVSystemActions_ = makeAppleTVSystemActions_
                                    ? makeAppleTVSystemActions_(*keyEvents_)
                                    : std::make_unique<UnavailableAppleTVSystemActions>();
    }
    return *appleTVSystemActions_;
}

void CommandController::executeKeepAwake(const CommandMessage& command, const InboundCommandContext&,
                                         Authorization isAuthorized, Completion completion) {
    // Without keep-awake there is nothing to answer with.
    if (keepAwake_ == nullptr) return completion(failure(command, "KEEP_AWAKE_UNAVAILABLE"));
    // The authorization is handed on rather than asked here, so the keep-awake handler can ask it
    // at the moment it acts.
    keepAwake_->handle(command, std::move(isAuthorized), std::move(completion), timeSource_);
}

void CommandController::executeSystemAction(const CommandMessage& command, const InboundCommandContext&,
                                            Authorization isAuthorized, Completion completion) {
    runSystemAction(command, std::move(isAuthorized), std::move(completion));
}

CommandResult CommandController::unknown(const CommandMessage& command) const {
    return failure(command, "Unknown command: " + command.action.text());
}

// Each case gives the completion away and returns at once, so the call after the switch is reached
// only by actions without a case. A new case must return too, or it would go on to answer a second
// time with a completion already moved from.
void CommandController::runSystemAction(const CommandMessage& command, Authorization isAuthorized,
                                        Completion completion) {
    switch (command.action.kind()) {
        case CommandAction::play:
        case CommandAction::pause:
        case CommandAction::playPause:
        case CommandAction::next:
        case CommandAction::previous:
            return handlePlayback(command, std::move(isAuthorized), std::move(completion));
        case CommandAction::volumeKey:
            return handleVolumeKey(command, std::move(isAuthorized), std::move(completion));
        case CommandAction::volume: return handleVolume(command, std::move(completion));
        // The step carries its sign through to the failure text, so a failed volumeDown reads
        // "Failed to adjust volume by -10%".
        case CommandAction::volumeUp: return handleVolumeStep(command, 10, std::move(completion));
        case CommandAction::volumeDown: return handleVolumeStep(command, -10, std::move(completion));
        case CommandAction::mute: return handleMute(command, true, std::move(completion));
        case CommandAction::unmute: return handleMute(command, false, std::move(completion));
        case CommandAction::toggleMute: return handleToggleMute(command, std::move(completion));
        case CommandAction::openURL: return handleOpenURL(command, std::move(completion));
        case CommandAction::lock: return handleLock(command, std::move(completion));
        case CommandAction::sleep:
            return handleSleep(command, std::move(isAuthorized), std::move(completion));
        case CommandAction::sendKey: return handleSendKey(command, std::move(completion));
        case CommandAction::bluetoothWake: return handleBluetoothWake(command, std::move(completion));
        case CommandAction::brightness: return handleBrightness(command, std::move(completion));
        case CommandAction::getStatus:
        case CommandAction::remoteVolumeStatus: return handleStatus(command, std::move(completion));
        default: break;
    }
    completion(unknown(command));
}

}  // namespace orvanta
