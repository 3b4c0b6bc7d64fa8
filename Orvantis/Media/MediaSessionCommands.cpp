/*
 * Builds the clients that reach the Douyin and Youku players, and the reader of Youku's playback
 * log, from what the desktop offers. Each factory returns null when a part it needs is absent, so
 * callers must check the result. The Youku client comes first, because the log reader is built on
 * it. Each object gets a one-thread queue of its own, so slow work for one does not delay another,
 * and is handed the clock's main loop.
 */
#include "Orvantis/Media/MediaSessionCommands.hpp"

#include <chrono>
#include <thread>

#include "Orvantis/Adapters/SystemYoukuAccessibilityClient.hpp"
#include "Orvantis/Adapters/YoukuPlaybackLogFolderReader.hpp"

namespace orvanta {

std::unique_ptr<DouyinMediaClient> MediaSessionCommands::makeDouyinClient(const Desktop& desktop) {
    if (!desktop.accessibility || !desktop.keys) return nullptr;
    auto& clock = desktop.clock;
    // The time functions hold the clock by reference, so it must outlive the worker.
    auto worker = std::make_unique<DouyinAccessibilityWorker>(DouyinAccessibilityWorker::Collaborators{
        .desktop = {*desktop.accessibility, desktop.applications, desktop.windows, *desktop.keys,
                    [&clock] { return clock.uptime(); }, [&clock] { return clock.wallTime(); }},
        // The worker thread is the player's own: waiting there holds up nothing else.
        .sleep =
            [](int milliseconds) {
                std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
                // Reports that the full wait has passed; nothing here cuts it short.
                return true;
            },
        .hosts = desktop.douyinHosts,
    });
    // The client takes ownership of both the queue and the worker.
    return std::make_unique<DouyinMediaClient>(clock.loop(), std::make_unique<base::ThreadPoolQueue>(1),
                                               std::move(worker));
}

std::unique_ptr<YoukuAccessibilityClient> MediaSessionCommands::makeYoukuClient(const Desktop& desktop) {
    if (!desktop.accessibility || !desktop.keys) return nullptr;
    auto& clock = desktop.clock;
    return std::make_unique<SystemYoukuAccessibilityClient>(
        clock.loop(), std::make_unique<base::ThreadPoolQueue>(1),
        DouyinDesktop{*desktop.accessibility, desktop.applications, desktop.windows, *desktop.keys,
                      [&clock] { return clock.uptime(); }, [&clock] { return clock.wallTime(); }},
        desktop.youkuVideoHost);
}

std::unique_ptr<YoukuPlaybackLogReader> MediaSessionCommands::makeYoukuLogReader(
    const Desktop& desktop, YoukuAccessibilityClient* client) {
    // A null client from makeYoukuClient can be passed straight in and simply yields no reader.
    // The bare pointer hands over no ownership, so the caller keeps the client.
    if (!desktop.youkuAccess || !client) return nullptr;
    auto& clock = desktop.clock;
    return std::make_unique<YoukuPlaybackLogFolderReader>(YoukuPlaybackLogFolderReader::Collaborators{
        .loop = clock.loop(),
        .access = *desktop.youkuAccess,
        .applications = desktop.applications,
        .client = *client,
        .wallTime = [&clock] { return clock.wallTime(); },
        .queue = std::make_unique<base::ThreadPoolQueue>(1),
    });
}

}  // namespace orvanta
