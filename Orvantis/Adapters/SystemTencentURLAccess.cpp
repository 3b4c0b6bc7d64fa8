/*
 * Finds the running player, resolves it to a full target and hands it URLs. The lookups live in
 * Desktop, and each queued job takes a desktop of its own and the loop, not this object, so it can
 * finish after the access is gone. Its answer is posted to the main loop, where alive_ decides
 * whether the completion still runs. runningProcessIDs, target and resolve make the same lookups
 * on the caller's thread and block it meanwhile.
 */
#include "Orvantis/Adapters/SystemTencentURLAccess.hpp"

#include <algorithm>

namespace orvanta {
namespace {

// The MIME type by which a desktop entry declares that it opens qqlive URLs.
constexpr std::string_view tencentSchemeHandler = "x-scheme-handler/qqlive";

}  // namespace

SystemTencentURLAccess::SystemTencentURLAccess(base::MainLoop& loop,
                                               platform::DesktopApplications& applications,
                                               platform::ApplicationUrlDelivery& delivery,
                                               std::shared_ptr<base::BackgroundQueue> queue)
    : loop_(loop), applications_(applications), delivery_(delivery), queue_(std::move(queue)) {}

SystemTencentURLAccess::~SystemTencentURLAccess() = default;

std::optional<std::filesystem::path> SystemTencentURLAccess::Desktop::entry() const {
    return applications.locateApplication(std::string(tencentBundleIdentifier));
}

// Without a located entry the list is empty, so target then finds no process either.
std::vector<std::int32_t> SystemTencentURLAccess::Desktop::running() const {
    const auto location = entry();
    if (!location) return {};
    return delivery.runningProcesses(std::string(tencentBundleIdentifier), *location);
}

// The record is built from a fresh start time and location and then passes through resolve, so a
// pid and a ready-made record meet the same tests.
std::optional<TencentMediaTarget> SystemTencentURLAccess::Desktop::target(std::int32_t pid) const {
    const auto listed = running();
    if (std::find(listed.begin(), listed.end(), pid) == listed.end()) return std::nullopt;
    platform::RunningApplication application{.processIdentifier = pid,
                                             .bundleIdentifier = std::string(tencentBundleIdentifier),
                                             .launchDate = delivery.processStart(pid),
                                             .bundleLocation = entry()};
    return resolve(application);
}

std::optional<TencentMediaTarget> SystemTencentURLAccess::Desktop::resolve(
    const platform::RunningApplication& application) const {
    // These tests come first because the launch date and the location are dereferenced below.
    if (application.bundleIdentifier != tencentBundleIdentifier || !application.launchDate ||
        !application.bundleLocation) {
        return std::nullopt;
    }
    // A process identifier that now belongs to a later process is another application.
    if (delivery.processStart(application.processIdentifier) != application.launchDate) return std::nullopt;
    const auto facts = delivery.entryFacts(*application.bundleLocation);
    if (!facts) return std::nullopt;
    std::error_code error;
    // canonical follows symbolic links, so two routes to one entry give the same location. With
    // the error code, a path that no longer exists gives nullopt instead of an exception.
    auto location = std::filesystem::canonical(*application.bundleLocation, error);
    if (error) return std::nullopt;
    TencentMediaTarget target{std::string(tencentBundleIdentifier),
                              application.processIdentifier,
                              *application.launchDate,
                              std::move(location),
                              facts->version,
                              facts->build};
    // A player that does not declare the scheme is still a target; the flag only records it, and
    // callers must look at it themselves.
    target.registersControlScheme = std::find(facts->mimeTypes.begin(), facts->mimeTypes.end(),
                                              tencentSchemeHandler) != facts->mimeTypes.end();
    return target;
}

std::vector<std::int32_t> SystemTencentURLAccess::runningProcessIDs() {
    return desktop().running();
}

std::optional<TencentMediaTarget> SystemTencentURLAccess::target(std::int32_t pid) {
    return desktop().target(pid);
}

std::optional<TencentMediaTarget> SystemTencentURLAccess::resolve(
    const platform::RunningApplication& application) {
    return desktop().resolve(application);
}

// The list is read once for the count and again inside target, so a process that ends in between
// leaves current empty.
void SystemTencentURLAccess::checkTarget(std::int32_t pid,
                                         std::function<void(TencentTargetCheck)> completion) {
    std::weak_ptr<bool> alive = alive_;
    queue_->submit([desktop = desktop(), &loop = loop_, alive, pid, completion = std::move(completion)] {
        TencentTargetCheck check{desktop.running()};
        // With 41 and 57 running, a check of 41 reports both and leaves current empty; with 41
        // alone it resolves that target.
        if (check.running.size() == 1 && check.running.front() == pid) check.current = desktop.target(pid);
        loop.post([alive, check = std::move(check), completion] {
            if (!alive.expired()) completion(check);
        });
    });
}

// The completion gets an empty reply alike when the handover was already taken, when delivery gave
// no process, and when that process does not resolve. The process that took the URL may differ
// from target.pid, so the reply carries the target it resolved to.
void SystemTencentURLAccess::open(const std::string& url, const TencentMediaTarget& target,
                                  std::shared_ptr<TencentURLHandover> handover,
                                  std::function<void(TencentURLReply)> completion) {
    std::weak_ptr<bool> alive = alive_;
    // The desktop and the loop outlive this access; its answer is dropped once the access is gone.
    queue_->submit([desktop = desktop(), &loop = loop_, alive, url, location = target.applicationURL,
                    handover = std::move(handover), completion = std::move(completion)] {
        std::optional<TencentMediaTarget> delivered;
        // An open that waited here past its control's time is dropped: the phone has its answer.
        if (handover->take()) {
            // Only the entry at the target's own location may take the URL.
            const auto pid = desktop.delivery.open(std::string(tencentBundleIdentifier), location, url);
            // The process that took the URL must still resolve to a player target.
            if (pid) delivered = desktop.target(*pid);
        }
        // alive is tested inside the posted job, right before the completion, so an access
        // destroyed while the post was waiting is noticed too.
        loop.post([alive, delivered = std::move(delivered), completion] {
            if (!alive.expired()) completion(TencentURLReply{delivered});
        });
    });
}

}  // namespace orvanta
