#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/BackgroundQueue.hpp"
#include "Base/ControlTimeSource.hpp"
#include "Orvantis/Media/MediaCommandHandling.hpp"
#include "Orvantis/Media/MediaController.hpp"
#include "Orvantis/Media/MediaSystemSession.hpp"
#include "Orvantis/Media/SystemMediaKeyRoute.hpp"
#include "Orvantis/Media/SystemSeekRoute.hpp"
#include "Platform/DesktopApplications.hpp"

namespace orvanta {

// The reading as the media sessions use it: the seek timeline only says whether it is valid.
NowPlayingReading nowPlayingReading(const MediaRemoteNowPlayingInfo& info);

// The system now-playing session as the media engine sees it: readings and transport commands
// through command execution's now-playing controller (shared with the transport commands and the
// TV remote), the media keys through its one key hold, and the seek route. Confined to the main
// loop; every completion is called exactly once there.
class SystemNowPlayingSession final : public MediaSystemSession, public MediaSystemRoutes {
public:
    struct Collaborators {
        base::ControlTimeSource& clock;
        MediaSessionServices services;
        // The same running applications the media engine lists. They are listed for the keys on
        // a worker of their own: a held key's repeats must not wait behind snapshot work.
        platform::DesktopApplications& applications;
        base::BackgroundQueue& keyQueue;
        // The configuration's remote-control switch, read at the moment a route acts.
        std::function<bool()> configurationRemoteControlEnabled;
    };

    explicit SystemNowPlayingSession(Collaborators collaborators);
    ~SystemNowPlayingSession() override;
    SystemNowPlayingSession(const SystemNowPlayingSession&) = delete;
    SystemNowPlayingSession& operator=(const SystemNowPlayingSession&) = delete;

    void read(bool systemOnly, bool allowCached, ReadCompletion completion) override;
    void send(MediaAction action, std::function<bool()> shouldLaunch,
              std::function<void(bool)> completion) override;
    bool systemSeekFixEnabled() const override;

    bool isKeyHeld() const override;
    void handleHold(const MediaKeyRequest& request, const CommandMessage& message,
                    const base::Uuid& connectionID, Authorization isRemoteControlEnabled,
                    Completion completion) override;
    void tapKey(const MediaKeyRequest& request, const CommandMessage& message,
                Authorization isRemoteControlEnabled, Completion completion) override;
    void seek(const MediaSeekRequest& request, const CommandMessage& message, const MediaSnapshot& snapshot,
              const std::optional<platform::RunningApplication>& target,
              const std::vector<platform::RunningApplication>& running, Authorization isRemoteControlEnabled,
              Completion completion) override;

private:
    using Running = std::vector<platform::RunningApplication>;

    struct KeyWork {
        bool needsApplications = true;
        std::function<void()> run;
    };

    // Key work runs in arrival order, each piece that needs them after a fresh listing of the
    // running applications made off the main loop, so that a hold's end never overtakes its begin.
    void enqueueKeyWork(KeyWork work);
    void runKeyWork();
    std::optional<MediaTargetApplication> findTarget(
        const std::string& sourceID, const std::optional<std::string>& bundleIdentifier) const;
    bool ownsSession(const MediaRemoteNowPlayingInfo& info, const MediaTargetApplication& target,
                     const std::string& sourceID, const Running& running) const;

    Collaborators c_;
    SystemMediaKeyRoute keyRoute_;
    SystemSeekRoute seekRoute_;
    // The applications as the last listing for a key found them, and as the running seek's
    // snapshot found them: what the routes' target and owner tests look at.
    Running keyApplications_;
    Running seekApplications_;
    std::deque<KeyWork> keyWork_;
    bool listing_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvanta
