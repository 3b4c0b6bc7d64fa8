#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Base/ControlTimeSource.hpp"
#include "Base/Task.hpp"
#include "Orvantis/AppleTV/AppleTVSystemActing.hpp"
#include "Orvantis/AppleTV/RemoteButton.hpp"
#include "Orvantis/Commands/BluetoothWakeSwitching.hpp"
#include "Orvantis/Commands/CommandControlling.hpp"
#include "Orvantis/Commands/NativeVolumeKeyController.hpp"
#include "Orvantis/Commands/SystemController.hpp"
#include "Orvantis/Core/PermissionHelper.hpp"
#include "Orvantis/KeepAwake/KeepAwakeCommandHandler.hpp"
#include "Orvantis/Media/MediaCommandHandling.hpp"
#include "Orvantis/Media/MediaController.hpp"
#include "Orvantis/Media/SystemAudioKeyEvents.hpp"
#include "Orvantis/Media/SystemMediaKey.hpp"
#include "Orvantis/Media/SystemMediaKeyHold.hpp"

namespace orvanta {

// Carries out the system actions and keep-awake commands of a paired phone on this computer, once the
// router has let them through its gates, and answers with exactly one result on the main loop. Owns the
// system controller, the native volume keys and the media sessions, which the router hands the media
// commands to directly. Confined to the main loop.
class CommandController final : public CommandControlling, private NowPlayingCacheInvalidating {
public:
    struct Collaborators {
        base::ControlTimeSource& timeSource;
        const PermissionHelper& permissions;
        SystemController::Collaborators system;
        // The system now-playing session and the special keys.
        struct Media {
            platform::BoundedProcessExecuting& runner;
            MediaController::Setup nowPlaying;
            // The running processes of an application, for checking who owns the session.
            ProcessLookup runningProcesses;
            platform::SystemKeyPosting& systemKeys;
            // The media sessions, made on the first media_* command.
            std::function<std::shared_ptr<MediaCommandHandling>(MediaSessionServices)> makeMediaSessions;
        } media;
        BluetoothWakeSwitching& bluetoothWake;
        // The TV remote's system buttons, made on first use; they press the volume keys given.
        std::function<std::unique_ptr<AppleTVSystemActing>(SystemAudioKeyEvents&)> makeAppleTVSystemActions;
        // The interface language's text of a key, for the refusals the phone shows its user;
        // without it the key itself is sent.
        std::function<std::string(std::string_view key)> localized{};
    };

    // How long a transport command waits for the player before reading it back.
    static constexpr double transportSettleDelay = 0.45;
    // The key of the refusal when no application owns the system's now-playing session.
    static constexpr std::string_view noSystemSourceKey = "media.no_system_source";
    // How long the status commands wait for their reads.
    static constexpr double statusTimeout = 3.6;
    // The key of the refusal when keep-awake could not make way for sleep.
    static constexpr std::string_view sleepFailedKey = "keepAwake.sleepFailed";

    CommandController(std::function<base::Awaitable<bool>()> prepareForSystemSleep,
                      KeepAwakeCommandHandler* keepAwake, Collaborators collaborators);
    ~CommandController() override;

    void executeKeepAwake(const CommandMessage& command, const InboundCommandContext& context,
                          Authorization isAuthorized, Completion completion) override;
    void executeSystemAction(const CommandMessage& command, const InboundCommandContext& context,
                             Authorization isAuthorized, Completion completion) override;

    MediaKeyHoldReleasing& mediaKeyHold() override { return *mediaKeyHold_; }
    const PermissionHelper& permissions() const override { return permissions_; }
    NowPlayingCacheInvalidating& nowPlayingCache() override { return *this; }

    SystemController& systemController() { return *systemController_; }
    NativeVolumeKeyController& nativeVolumeKeys() { return *nativeVolumeKeys_; }
    MediaController& mediaController() { return *mediaController_; }
    SystemMediaKeyHold& systemMediaKeyHold() { return *mediaKeyHold_; }
    MediaCommandHandling& mediaSessions() override;
    // Made on first use and kept.
    AppleTVSystemActing& appleTVSystemActions();

    // The TV remote's hooks: keys, media actions and the audio state for its volume display.
    void handleRemoteButton(RemoteButton button, const Authorization& isAuthorized);
    void handleRemoteMediaAction(RemoteMediaAction action, const Authorization& isAuthorized);
    // Volume as a fraction of 1 and the mute state; never called when nothing could be read.
    void readRemoteAudioState(std::function<void(double, bool)> completion);

    // The key a phone names for the send-key action, compared without regard to letter case.
    static std::optional<platform::NamedKey> keyForKeyName(std::string_view name);
    // Only http and https addresses with a host are opened.
    static std::optional<std::string> validatedWebURL(std::string_view text);

private:
    void invalidateNowPlaying() override { mediaController_->mediaRemoteClient().invalidateCache(); }

    void runSystemAction(const CommandMessage& command, Authorization isAuthorized, Completion completion);
    CommandResult success(const CommandMessage& command, std::optional<ResultData> data = std::nullopt) const;
    CommandResult failure(const CommandMessage& command, std::string error) const;
    CommandResult unknown(const CommandMessage& command) const;
    // The text of `key` in the interface language, or the key itself without a lookup.
    std::string localizedText(std::string_view key) const;

    void handleStatus(const CommandMessage& command, Completion completion);
    // The transport actions (play, pause, toggle, next, previous) with their aliases.
    void handlePlayback(const CommandMessage& command, Authorization isAuthorized, Completion completion);
    void performRemoteAction(MediaAction action, const Authorization& isAuthorized);
    void handleVolume(const CommandMessage& command, Completion completion);
    void handleVolumeStep(const CommandMessage& command, std::int64_t step, Completion completion);
    void handleMute(const CommandMessage& command, bool muted, Completion completion);
    void handleToggleMute(const CommandMessage& command, Completion completion);
    void handleBrightness(const CommandMessage& command, Completion completion);
    void handleVolumeKey(const CommandMessage& command, Authorization isAuthorized, Completion completion);
    void handleOpenURL(const CommandMessage& command, Completion completion);
    void handleLock(const CommandMessage& command, Completion completion);
    void handleSleep(const CommandMessage& command, Authorization isAuthorized, Completion completion);
    void handleSendKey(const CommandMessage& command, Completion completion);
    void handleBluetoothWake(const CommandMessage& command, Completion completion);
    // Turns keep-awake back on when it was on before a sleep that did not happen.
    void restoreKeepAwake(bool wasOn);
    static base::Awaitable<void> runSleep(std::weak_ptr<CommandController*> weak, CommandController* self,
                                          CommandMessage command, Authorization isAuthorized,
                                          Completion completion);

    base::ControlTimeSource& timeSource_;
    const PermissionHelper& permissions_;
    std::function<base::Awaitable<bool>()> prepareForSystemSleep_;
    KeepAwakeCommandHandler* keepAwake_;
    platform::BoundedProcessExecuting& mediaRunner_;
    ProcessLookup runningProcesses_;
    std::function<std::shared_ptr<MediaCommandHandling>(MediaSessionServices)> makeMediaSessions_;
    std::shared_ptr<MediaCommandHandling> mediaSessions_;
    std::unique_ptr<SystemAudioKeyEvents> keyEvents_;
    std::unique_ptr<SystemMediaKeyHold> mediaKeyHold_;
    std::unique_ptr<MediaController> mediaController_;
    BluetoothWakeSwitching& bluetoothWake_;
    std::function<std::unique_ptr<AppleTVSystemActing>(SystemAudioKeyEvents&)> makeAppleTVSystemActions_;
    std::unique_ptr<AppleTVSystemActing> appleTVSystemActions_;
    std::function<std::string(std::string_view)> localized_;
    std::unique_ptr<SystemController> systemController_;
    // Shared with a running volume-key request, which may outlive the controller by a turn.
    std::shared_ptr<NativeVolumeKeyDriver> volumeKeyDriver_;
    std::shared_ptr<NativeVolumeKeyController> nativeVolumeKeys_;
    std::vector<base::Task> tasks_;
    std::shared_ptr<CommandController*> self_ = std::make_shared<CommandController*>(this);
};

}  // namespace orvanta
