#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Base/BackgroundQueue.hpp"
#include "Base/ControlTimeSource.hpp"
#include "Base/Task.hpp"
#include "Base/Uuid.hpp"
#include "Orvantis/Adapters/DouyinMediaClient.hpp"
#include "Orvantis/Adapters/MediaCandidate.hpp"
#include "Orvantis/Adapters/TencentMediaClient.hpp"
#include "Orvantis/Adapters/YoukuAccessibilityClient.hpp"
#include "Orvantis/Media/AppIconEncoder.hpp"
#include "Orvantis/Media/MediaAppIconCache.hpp"
#include "Orvantis/Media/MediaCommandHandling.hpp"
#include "Orvantis/Media/MediaControlReadback.hpp"
#include "Orvantis/Media/MediaPlayerDiscovery.hpp"
#include "Orvantis/Media/MediaSourceResolver.hpp"
#include "Orvantis/Media/MediaSystemSession.hpp"
#include "Orvantis/Media/MediaWindowFocus.hpp"
#include "Orvantis/Wire/CommandMessage.hpp"
#include "Orvantis/Wire/CommandResult.hpp"
#include "Orvantis/Wire/MediaControlRequest.hpp"
#include "Orvantis/Wire/MediaSnapshot.hpp"
#include "Orvantis/Wire/MediaStatusRequest.hpp"
#include "Platform/DesktopApplications.hpp"
#include "Platform/Permissions.hpp"
#include "Platform/WindowSystem.hpp"

namespace orvanta {

// The one media engine behind the seven media commands, shared by every phone: one queue that
// runs a command at a time, each phone's target choice, the snapshot of sources with icons and
// artwork, the control routes with their readback, and window focus. Main loop only.
class MediaSessionController final : public MediaCommandHandling {
public:
    struct Collaborators {
        base::ControlTimeSource& clock;
        MediaSystemSession& system;
        MediaSystemRoutes& systemRoutes;
        platform::DesktopApplications& applications;
        platform::WindowSystem& windows;
        const platform::Permissions& permissions;
        base::BackgroundQueue& queue;
        // The configuration's remote-control switch, read at the moment a route acts.
        std::function<bool()> configurationRemoteControlEnabled;
        // None: a client over a desktop whose accessibility cannot be reached.
        std::unique_ptr<DouyinMediaClient> douyin{};
        std::unique_ptr<YoukuAccessibilityClient> youku =
            std::make_unique<UncontrollableYoukuAccessibilityClient>();
        std::unique_ptr<YoukuPlaybackLogReader> youkuLog = std::make_unique<UnreadableYoukuPlaybackLog>();
        std::unique_ptr<TencentMediaControl> tencent = std::make_unique<UncontrollableTencentMediaClient>();
        // Encodes the icon files; by default on `queue`, without a disk cache.
        std::shared_ptr<AppIconEncoder> iconEncoder = nullptr;
    };

    static constexpr std::size_t maximumWaiting = 4;
    static constexpr std::size_t maximumRememberedPhones = 32;
    static constexpr double readbackInterval = 0.45;
    static constexpr double douyinReadbackInterval = 0.08;

    explicit MediaSessionController(Collaborators collaborators);
    ~MediaSessionController() override;
    MediaSessionController(const MediaSessionController&) = delete;
    MediaSessionController& operator=(const MediaSessionController&) = delete;

    // The only entry. The completion is called exactly once on the main loop, possibly before
    // this returns.
    void handleMediaCommand(const CommandMessage& message, const base::Uuid& connectionID,
                            Authorization isRemoteControlEnabled, double receivedUptime,
                            Completion completion) override;

    // Failure answers carry only the media version, or the fitted snapshot when one is given.
    CommandResult failureResult(const CommandMessage& message, const std::string& code,
                                const std::optional<MediaSnapshot>& snapshot = std::nullopt) const;
    CommandResult snapshotResult(const CommandMessage& message, const MediaSnapshot& snapshot) const;

    // State the tests and the benchmark look at.
    const std::set<std::string>& knownBundles() const { return knownBundles_; }
    const std::map<std::string, base::Uuid>& sessions() const { return sessions_; }
    const std::map<std::string, MediaSourceResolver>& resolvers() const { return resolvers_; }
    std::size_t waitingCommands() const { return pending_.size(); }
    MediaAppIconCache& icons() { return icons_; }
    AppIconEncoder& iconEncoder() { return *iconEncoder_; }

    // What a preparation hands on: the snapshot, the applications behind its sources and the
    // video player's play-log evidence.
    struct Prepared {
        MediaSnapshot snapshot;
        std::map<std::string, platform::RunningApplication> applications;
        std::optional<YoukuPlaybackEvidence> youkuEvidence;
        RunningApplications running;
    };
    using PreparedContinuation = std::function<void(Prepared)>;

    // The snapshot for a request: running players, the per-app inspections, the builder and the
    // refinements. Public so that the system routes and the benchmark can prepare one.
    void prepareSnapshot(std::optional<NowPlayingReading> reading, MediaStatusRequest request,
                         std::string deviceID, bool readback, bool episodeNavigation,
                         PreparedContinuation continuation);

private:
    struct Queued {
        CommandMessage message;
        double receivedUptime = 0;
        Completion completion;
        std::string deviceID;
        Authorization isRemoteControlEnabled;
    };
    // The route's context, carried from the send through every re-read.
    struct ControlContext {
        MediaControlRequest request;
        std::string deviceID;
        MediaSnapshot snapshot;
        platform::RunningApplication application;
        MediaSource before;
        std::string label;
        std::shared_ptr<Queued> command;
        std::optional<YoukuPlaybackEvidence> youkuBefore;
        std::optional<TencentPlaybackEvidence> tencentBefore;
        RunningApplications running;
    };
    struct ReadbackLoop {
        ControlContext context;
        MediaControlReadback readback;
        double start = 0;
        bool uncertain = false;
        int attempt = 1;
    };

    // Intake and queue.
    void runNext();
    void dispatch(std::shared_ptr<Queued> command);
    void finish(const std::shared_ptr<Queued>& command, CommandResult result);
    void handleStatus(std::shared_ptr<Queued> command);
    void handleControl(std::shared_ptr<Queued> command);
    void handleSeek(std::shared_ptr<Queued> command);
    void handleKey(std::shared_ptr<Queued> command);
    void handleFocus(std::shared_ptr<Queued> command);
    base::Awaitable<void> runFocus(std::shared_ptr<Queued> command, MediaWindowFocusRequest request);
    base::Awaitable<bool> isChromePlaybackProcess(std::int32_t processIdentifier);
    bool remoteControlStillEnabled(const Authorization& isRemoteControlEnabled) const;

    // Preparation and the builder.
    base::Awaitable<void> inspectPlayers(std::optional<NowPlayingReading> reading, MediaStatusRequest request,
                                         std::string deviceID, bool readback, bool episodeNavigation,
                                         RunningApplications running, RunningApplications discovered,
                                         PreparedContinuation continuation);
    base::Awaitable<void> buildStatusSnapshot(std::optional<YoukuWindowInfo> youku,
                                              std::optional<TencentPlaybackInspection> tencent,
                                              std::optional<DouyinPlaybackInspection> douyin,
                                              RunningApplications discovered,
                                              std::optional<NowPlayingReading> reading, std::string deviceID,
                                              MediaStatusRequest request, bool readback,
                                              bool episodeNavigation, RunningApplications running,
                                              PreparedContinuation continuation);
    bool isControllablePlayerApp(const platform::RunningApplication& application) const;
    // Each player bundle's cache key and icon file, read in one go.
    struct IconSource {
        MediaAppIconCache::Key key;
        std::optional<std::filesystem::path> iconFile;
    };
    using IconSources = std::map<std::filesystem::path, IconSource>;

    base::Awaitable<std::optional<std::string>> appIconData(platform::RunningApplication application,
                                                            const IconSources& known);
    base::Awaitable<std::optional<std::string>> bundleIconData(std::filesystem::path bundle);
    base::Awaitable<std::optional<std::string>> iconOf(IconSource source);
    // With a parallel encoder: reads every player's icon source in one worker call and starts the
    // encodings of the icons not cached yet, so that they run side by side while the snapshot
    // waits for the first. Otherwise none, and each icon is looked up on its own.
    base::Awaitable<IconSources> startIconEncodings(RunningApplications applications);
    void logCapabilitiesIfChanged(const MediaSource& source);
    void refineTencentSource(bool readback, bool episodeNavigation, platform::RunningApplication application,
                             std::string sourceID, MediaStatusRequest request, std::string deviceID,
                             Prepared prepared, PreparedContinuation continuation);
    void refineYoukuSource(std::optional<YoukuPlaybackEvidence> evidence, MediaStatusRequest request,
                           std::string deviceID, std::string sourceID, Prepared prepared,
                           PreparedContinuation continuation);
    void refreshDouyinSource(const MediaControlRequest& request,
                             const platform::RunningApplication& application, MediaSnapshot snapshot,
                             double budget, std::function<void(MediaSnapshot)> continuation);
    bool isRefinementCurrent(const MediaStatusRequest& request, const std::string& deviceID,
                             const std::string& sourceID, const MediaSnapshot& snapshot) const;
    base::Awaitable<std::optional<YoukuWindowInfo>> readYoukuWindow(
        std::optional<platform::RunningApplication> app);

    // Control routes and readback.
    void routeControl(Prepared prepared, MediaControlRequest request, std::shared_ptr<Queued> command);
    void deliverToSystemSession(std::optional<NowPlayingReading> reading, ControlContext context);
    void routeTencent(ControlContext context);
    void routeDouyin(ControlContext context);
    void routeYouku(ControlContext context);
    void handleControlResult(YoukuControlResult result, bool youkuEvidence, ControlContext context);
    void rereadTarget(std::shared_ptr<ReadbackLoop> loop);
    void evaluateReadback(std::shared_ptr<ReadbackLoop> loop, MediaSnapshot fresh,
                          std::optional<YoukuPlaybackEvidence> youkuAfter);
    base::Awaitable<bool> applicationTerminated(platform::RunningApplication application);

    void log(const std::string& line) const;
    void spawn(std::function<base::Awaitable<void>()> body);

    Collaborators c_;
    MediaWindowFocus windowFocus_;
    std::set<std::string> knownBundles_;
    std::map<std::string, MediaSourceResolver> resolvers_;
    std::map<std::string, base::Uuid> sessions_;
    MediaAppIconCache icons_;
    std::shared_ptr<AppIconEncoder> iconEncoder_;
    std::map<std::string, std::string> capabilityStates_;
    std::map<std::string, std::string> selectionStates_;
    std::deque<std::shared_ptr<Queued>> pending_;
    bool busy_ = false;
    std::vector<base::Task> tasks_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The label of a request in the media log: the first 8 characters of its message identifier.
std::string mediaRequestShortID(const CommandMessage& message);

}  // namespace orvanta
