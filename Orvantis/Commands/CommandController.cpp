#include "Orvantis/Commands/CommandController.hpp"

#include <algorithm>
#include <array>

#include "Orvantis/Commands/UnavailableMediaCommands.hpp"
#include "Orvantis/Wire/CommandPayloadDecoders.hpp"

namespace orvanta {
namespace {

constexpr std::array<std::string_view, 26> remoteControlActions{"open_url",
                                                                "bluetooth_wake",
                                                                "lock",
                                                                "sleep",
                                                                "brightness",
                                                                "send_key",
                                                                "media_control",
                                                                "media_seek",
                                                                "media_key",
                                                                "media_focus_window",
                                                                "media_focus_chrome_window",
                                                                "play",
                                                                "pause",
                                                                "playpause",
                                                                "next",
                                                                "next_track",
                                                                "previous",
                                                                "prev_track",
                                                                "previous_track",
                                                                "volume",
                                                                "volume_key",
                                                                "volume_up",
                                                                "volume_down",
                                                                "mute",
                                                                "unmute",
                                                                "toggle_mute"};

constexpr std::array<std::string_view, 7> mediaSessionActions{"media_status",
                                                              "media_control",
                                                              "media_seek",
                                                              "media_key",
                                                              "media_key_hold",
                                                              "media_focus_window",
                                                              "media_focus_chrome_window"};

constexpr std::array<std::string_view, 8> transportActions{
    "play", "pause", "playpause", "next", "next_track", "previous", "prev_track", "previous_track"};

template <std::size_t N>
bool isOneOf(const std::array<std::string_view, N>& names, std::string_view action) {
    return std::find(names.begin(), names.end(), action) != names.end();
}

// Letting go of a held media key never needs the permission that pressing it does.
bool isMediaKeyRelease(const CommandMessage& command) {
    const auto* text = command.textValue();
    if (!text) return false;
    auto request = decodeMediaKeyRequest(*text);
    return request && request->holdPhase == MediaKeyRequest::HoldPhase::end;
}

}  // namespace

bool isRemoteControlCommand(std::string_view action) {
    return isOneOf(remoteControlActions, action);
}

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
    keyEvents_ = std::make_unique<SystemAudioKeyEvents>(collaborators.media.systemKeys);
    mediaKeyHold_ = std::make_unique<SystemMediaKeyHold>(
        timeSource_,
        [events = keyEvents_.get()](const SystemAudioKeyEvents::Event& event) { events->postEvent(event); },
        [events = keyEvents_.get()] { return events->canPostEvents(); });
    volumeKeyDriver_ = std::make_shared<NativeVolumeKeyDriver>(keys, audio);
    nativeVolumeKeys_ = std::make_shared<NativeVolumeKeyController>(*volumeKeyDriver_, timeSource_);
    mediaController_ =
        MediaController::make(timeSource_, mediaRunner_, std::move(collaborators.media.nowPlaying));
    systemController_ = std::make_unique<SystemController>(std::move(collaborators.system));
}

CommandController::~CommandController() {
    for (auto& task : tasks_) task.cancel();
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
        if (!mediaSessions_) mediaSessions_ = std::make_unique<UnavailableMediaCommands>(timeSource_);
    }
    return *mediaSessions_;
}

AppleTVSystemActing& CommandController::appleTVSystemActions() {
    if (!appleTVSystemActions_) {
        appleTVSystemActions_ = makeAppleTVSystemActions_
                                    ? makeAppleTVSystemActions_(*keyEvents_)
                                    : std::make_unique<UnavailableAppleTVSystemActions>();
    }
    return *appleTVSystemActions_;
}

void CommandController::execute(const CommandMessage& command, const InboundCommandContext& context,
                                Authorization isAuthorized, Completion completion) {
    if (isRemoteControlCommand(command.action) && !(isAuthorized && isAuthorized())) {
        completion(failure(command, "Remote control is disabled"));
        return;
    }
    const bool skipsPermission = command.action == "media_key_hold" && isMediaKeyRelease(command);
    if (!skipsPermission) {
        if (auto denied = permissions_.permissionError(command.action)) {
            completion(failure(command, std::move(*denied)));
            return;
        }
    }
    dispatch(command, context, std::move(isAuthorized), std::move(completion));
}

void CommandController::dispatch(const CommandMessage& command, const InboundCommandContext& context,
                                 Authorization isAuthorized, Completion completion) {
    const std::string& action = command.action;
    if (action == "keep_awake_status" || action == "keep_awake_configure") {
        // Without keep-awake there is nothing to answer with.
        if (keepAwake_ == nullptr) {
            completion(failure(command, "KEEP_AWAKE_UNAVAILABLE"));
            return;
        }
        keepAwake_->handle(command, std::move(isAuthorized), std::move(completion), timeSource_);
        return;
    }
    if (isOneOf(mediaSessionActions, action)) {
        const double receiveTime = timeSource_.uptime();
        timeSource_.loop().post([weak = std::weak_ptr(self_), command, connectionID = context.connectionID,
                                 isAuthorized = std::move(isAuthorized), receiveTime,
                                 completion = std::move(completion)]() mutable {
            auto self = weak.lock();
            if (!self || !*self) return;
            (*self)->mediaSessions().handleMediaCommand(command, connectionID, std::move(isAuthorized),
                                                        receiveTime, std::move(completion));
        });
        return;
    }
    if (isOneOf(transportActions, action)) {
        handlePlayback(command, std::move(isAuthorized), std::move(completion));
        return;
    }
    if (action == "volume_key")
        return handleVolumeKey(command, std::move(isAuthorized), std::move(completion));
    if (action == "volume") return handleVolume(command, std::move(completion));
    if (action == "volume_up") return handleVolumeStep(command, 10, std::move(completion));
    if (action == "volume_down") return handleVolumeStep(command, -10, std::move(completion));
    if (action == "mute") return handleMute(command, true, std::move(completion));
    if (action == "unmute") return handleMute(command, false, std::move(completion));
    if (action == "toggle_mute") return handleToggleMute(command, std::move(completion));
    if (action == "open_url") return handleOpenURL(command, std::move(completion));
    if (action == "lock") return handleLock(command, std::move(completion));
    if (action == "sleep") return handleSleep(command, std::move(isAuthorized), std::move(completion));
    if (action == "send_key") return handleSendKey(command, std::move(completion));
    if (action == "bluetooth_wake") return handleBluetoothWake(command, std::move(completion));
    if (action == "brightness") return handleBrightness(command, std::move(completion));
    if (action == "get_status" || action == "remote_volume_status")
        return handleStatus(command, std::move(completion));
    completion(failure(command, "Unknown command: " + action));
}

}  // namespace orvanta
