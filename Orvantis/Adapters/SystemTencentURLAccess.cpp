#include "Orvantis/Adapters/SystemTencentURLAccess.hpp"

#include <algorithm>

namespace orvanta {
namespace {

constexpr std::string_view tencentSchemeHandler = "x-scheme-handler/qqlive";

}  // namespace

SystemTencentURLAccess::SystemTencentURLAccess(base::MainLoop& loop,
                                               platform::DesktopApplications& applications,
                                               platform::ApplicationUrlDelivery& delivery,
                                               std::shared_ptr<BackgroundQueue> queue)
    : loop_(loop), applications_(applications), delivery_(delivery), queue_(std::move(queue)) {}

SystemTencentURLAccess::~SystemTencentURLAccess() = default;

std::optional<std::filesystem::path> SystemTencentURLAccess::entry() {
    return applications_.locateApplication(std::string(tencentBundleIdentifier));
}

std::vector<std::int32_t> SystemTencentURLAccess::runningProcessIDs() {
    const auto location = entry();
    if (!location) return {};
    return delivery_.runningProcesses(std::string(tencentBundleIdentifier), *location);
}

std::optional<TencentMediaTarget> SystemTencentURLAccess::target(std::int32_t pid) {
    const auto running = runningProcessIDs();
    if (std::find(running.begin(), running.end(), pid) == running.end()) return std::nullopt;
    platform::RunningApplication application{.processIdentifier = pid,
                                             .bundleIdentifier = std::string(tencentBundleIdentifier),
                                             .launchDate = delivery_.processStart(pid),
                                             .bundleLocation = entry()};
    return resolve(application);
}

std::optional<TencentMediaTarget> SystemTencentURLAccess::resolve(
    const platform::RunningApplication& application) {
    if (application.bundleIdentifier != tencentBundleIdentifier || !application.launchDate ||
        !application.bundleLocation) {
        return std::nullopt;
    }
    // A process identifier that now belongs to a later process is another application.
    if (delivery_.processStart(application.processIdentifier) != application.launchDate) return std::nullopt;
    const auto facts = delivery_.entryFacts(*application.bundleLocation);
    if (!facts) return std::nullopt;
    std::error_code error;
    auto location = std::filesystem::canonical(*application.bundleLocation, error);
    if (error) return std::nullopt;
    TencentMediaTarget target{std::string(tencentBundleIdentifier),
                              application.processIdentifier,
                              *application.launchDate,
                              std::move(location),
                              facts->version,
                              facts->build};
    target.registersControlScheme = std::find(facts->mimeTypes.begin(), facts->mimeTypes.end(),
                                              tencentSchemeHandler) != facts->mimeTypes.end();
    return target;
}

void SystemTencentURLAccess::open(const std::string& url, const TencentMediaTarget& target,
                                  std::function<void(TencentURLReply)> completion) {
    std::weak_ptr<bool> alive = alive_;
    // The delivery and the loop outlive this access; the access itself is reached only through
    // `alive` on the loop.
    queue_->submit([this, &delivery = delivery_, &loop = loop_, alive, url, location = target.applicationURL,
                    completion = std::move(completion)] {
        // Only the entry at the target's own location may take the URL.
        const auto pid = delivery.open(std::string(tencentBundleIdentifier), location, url);
        loop.post([this, alive, pid, completion] {
            if (alive.expired()) return;
            // The process that took the URL must still resolve to a player target.
            completion(TencentURLReply{pid ? this->target(*pid) : std::nullopt});
        });
    });
}

}  // namespace orvanta
