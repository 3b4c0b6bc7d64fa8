#include "Orvantis/Adapters/DouyinWebApplications.hpp"

#include <algorithm>

#include "Orvantis/Adapters/DouyinAXIssue.hpp"

namespace orvanta {
namespace {

// The listing waits this long for each application's answer; a hung browser costs no more.
constexpr double douyinListingTimeout = 0.25;

}  // namespace

std::vector<platform::RunningApplication> DouyinWebApplications::runningApplications() const {
    auto applications = inner_.runningApplications();
    const bool listed =
        std::ranges::any_of(applications, [](const platform::RunningApplication& application) {
            return application.bundleIdentifier == douyinBundleIdentifier;
        });
    if (listed || !tree_.isTrusted()) return applications;
    for (const auto& page : tree_.shownPages(douyinListingTimeout)) {
        if (!isDouyinPageURL(page.url, hosts_)) continue;
        platform::RunningApplication player{.processIdentifier = page.processIdentifier,
                                            .bundleIdentifier = std::string(douyinBundleIdentifier),
                                            .localizedName = "Douyin"};
        // The browser's own start: a relaunch of the browser is a relaunch of the player.
        player.launchDate = processStart_(page.processIdentifier);
        if (!player.launchDate) continue;
        std::erase_if(applications, [&player](const platform::RunningApplication& application) {
            return application.processIdentifier == player.processIdentifier;
        });
        applications.push_back(std::move(player));
        break;
    }
    return applications;
}

}  // namespace orvanta
