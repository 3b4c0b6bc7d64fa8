#pragma once

#include <functional>
#include <memory>

#include "Orvantis/Adapters/YoukuAccessibilityNavigator.hpp"
#include "Orvantis/Adapters/YoukuPlaybackAccess.hpp"
#include "Orvantis/Media/MediaCommandHandling.hpp"
#include "Orvantis/Media/MediaSessionController.hpp"
#include "Orvantis/Media/SystemNowPlayingSession.hpp"

namespace orvanta {

// Makes the one media engine that command execution makes on the first media-session command and
// keeps: the engine takes the commands itself, and keeps the system session it was made over alive
// for as long as it lives.
class MediaSessionCommands final {
public:
    // Where the engine finds the desktop: the running players, their windows, the permissions and
    // a worker for the calls that block.
    struct Desktop {
        base::ControlTimeSource& clock;
        platform::DesktopApplications& applications;
        platform::WindowSystem& windows;
        const platform::Permissions& permissions;
        base::BackgroundQueue& queue;
        // The media keys' own worker, so that a held key never waits behind snapshot work.
        base::BackgroundQueue& keyQueue;
        // The configuration's remote-control switch, read at the moment a route acts.
        std::function<bool()> configurationRemoteControlEnabled;
        // Makes the video player's adapter; none leaves the player listed but not driven.
        std::function<std::unique_ptr<TencentMediaControl>()> makeTencent{};
        // Where the short-video player's page is read and its keys are posted; without them
        // the player is listed but cannot be reached.
        platform::AccessibilityTree* accessibility = nullptr;
        platform::KeyEventPosting* keys = nullptr;
        DouyinPageHosts douyinHosts{};
        // The video player's play-log grant; without it its play log is never read.
        YoukuPlaybackAccess* youkuAccess = nullptr;
        // The host the video player's episode links name.
        std::string youkuVideoHost = std::string(youkuDefaultVideoHost);
        // Encodes the players' icons; by default on `queue`, without a disk cache.
        std::shared_ptr<AppIconEncoder> iconEncoder = nullptr;
    };

    // The engine over the system session that command execution lends it.
    static std::shared_ptr<MediaSessionController> make(MediaSessionServices services,
                                                        const Desktop& desktop) {
        auto system = std::make_unique<SystemNowPlayingSession>(SystemNowPlayingSession::Collaborators{
            .clock = desktop.clock,
            .services = services,
            .applications = desktop.applications,
            .keyQueue = desktop.keyQueue,
            .configurationRemoteControlEnabled = desktop.configurationRemoteControlEnabled,
        });
        auto youku = makeYoukuClient(desktop);
        auto youkuLog = makeYoukuLogReader(desktop, youku.get());
        auto engine = std::make_shared<Engine>();
        engine->system = std::move(system);
        engine->sessions = std::make_unique<MediaSessionController>(MediaSessionController::Collaborators{
            .clock = desktop.clock,
            .system = *engine->system,
            .systemRoutes = *engine->system,
            .applications = desktop.applications,
            .windows = desktop.windows,
            .permissions = desktop.permissions,
            .queue = desktop.queue,
            .configurationRemoteControlEnabled = desktop.configurationRemoteControlEnabled,
            .douyin = makeDouyinClient(desktop),
            .youku = youku ? std::move(youku) : std::make_unique<UncontrollableYoukuAccessibilityClient>(),
            .youkuLog = youkuLog ? std::move(youkuLog) : std::make_unique<UnreadableYoukuPlaybackLog>(),
            .tencent = desktop.makeTencent ? desktop.makeTencent()
                                           : std::make_unique<UncontrollableTencentMediaClient>(),
            .iconEncoder = desktop.iconEncoder,
        });
        auto* sessions = engine->sessions.get();
        return std::shared_ptr<MediaSessionController>(std::move(engine), sessions);
    }

    // The player's client with a worker thread of its own, when the desktop can reach it.
    static std::unique_ptr<DouyinMediaClient> makeDouyinClient(const Desktop& desktop);
    // The video player's client and play-log reader, each with a worker thread of its own.
    static std::unique_ptr<YoukuAccessibilityClient> makeYoukuClient(const Desktop& desktop);
    static std::unique_ptr<YoukuPlaybackLogReader> makeYoukuLogReader(const Desktop& desktop,
                                                                      YoukuAccessibilityClient* client);

private:
    struct Engine {
        // Outlives the sessions, which read and route through it to the end.
        std::unique_ptr<SystemNowPlayingSession> system;
        std::unique_ptr<MediaSessionController> sessions;
    };
};

}  // namespace orvanta
