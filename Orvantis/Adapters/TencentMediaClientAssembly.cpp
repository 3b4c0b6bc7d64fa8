/*
 * Wires the video player's client together on the main loop and hands it to the caller. The URL
 * access is built first because it has two users: the episode access takes it directly, the client
 * through a forwarding owner. The log reader and the catalog each get the same clock as the
 * client. Nothing is opened or read by the code here; it only builds the parts and passes them on.
 */
#include "Orvantis/Adapters/TencentMediaClientAssembly.hpp"

#include "Orvantis/Adapters/HttpsTencentPageFetcher.hpp"
#include "Orvantis/Adapters/QueuedTencentJournalReading.hpp"
#include "Orvantis/Adapters/SystemTencentEpisodeAccess.hpp"
#include "Orvantis/Adapters/SystemTencentURLAccess.hpp"
#include "Orvantis/Adapters/TencentWindowInspector.hpp"

namespace orvanta {

std::unique_ptr<TencentMediaClient> makeDefaultTencentMediaClient(TencentMediaClientParts parts) {
    // One worker for this queue, so a target check waits behind an open that is still running. The
    // client's time-out is armed before its check for that reason.
    auto urlQueue = std::make_shared<base::ThreadPoolQueue>(1);
    auto access =
        std::make_shared<SystemTencentURLAccess>(parts.loop, parts.applications, parts.delivery, urlQueue);
    auto windows = std::make_unique<TencentWindowInspector>(parts.loop, parts.windows,
                                                            std::make_shared<base::ThreadPoolQueue>(1));
    // The folder is copied into the lambda, as `parts` is gone once this function returns while
    // the reader looks the log up by process ID later.
    auto reader = std::make_shared<TencentJournalReader>(
        [folder = parts.logFolder](std::int32_t pid) { return locateOpenPlayLog(pid, folder); }, parts.now);
    auto journal = std::make_unique<QueuedTencentJournalReading>(
        parts.loop, std::make_shared<base::ThreadPoolQueue>(1), std::move(reader));
    auto catalog = std::make_unique<TencentEpisodeCatalog>(
        parts.origins,
        std::make_unique<HttpsTencentPageFetcher>(parts.https, parts.loop,
                                                  std::make_shared<base::ThreadPoolQueue>(1)),
        parts.now);
    // `access` is copied, not moved: the owner below still needs it.
    auto episodes = std::make_unique<SystemTencentEpisodeAccess>(access, std::move(windows),
                                                                 std::move(journal), std::move(catalog));

    // The client holds the access through a forwarding owner, since the episode access shares it.
    struct SharedURLAccess final : TencentURLAccess {
        std::shared_ptr<TencentURLAccess> shared;
        std::vector<std::int32_t> runningProcessIDs() override { return shared->runningProcessIDs(); }
        std::optional<TencentMediaTarget> target(std::int32_t pid) override { return shared->target(pid); }
        std::optional<TencentMediaTarget> resolve(const platform::RunningApplication& application) override {
            return shared->resolve(application);
        }
        void checkTarget(std::int32_t pid, std::function<void(TencentTargetCheck)> completion) override {
            shared->checkTarget(pid, std::move(completion));
        }
        void open(const std::string& url, const TencentMediaTarget& target,
                  std::shared_ptr<TencentURLHandover> handover,
                  std::function<void(TencentURLReply)> completion) override {
            shared->open(url, target, std::move(handover), std::move(completion));
        }
    };
    auto owner = std::make_unique<SharedURLAccess>();
    owner->shared = access;
    // The braces fill `Dependencies` by position, so their order must follow the order of its
    // fields.
    return std::make_unique<TencentMediaClient>(TencentMediaClient::Dependencies{
        parts.loop, std::move(owner), std::move(episodes), parts.now, parts.remoteControlEnabled});
}

}  // namespace orvanta
