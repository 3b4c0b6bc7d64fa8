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
    std::vector<WebPlayer> wanted;
    const auto listed = [&](std::string_view identifier) {
        return std::ranges::any_of(applications, [&](const platform::RunningApplication& application) {
            return application.bundleIdentifier == identifier;
        });
    };
    if (!listed(douyinBundleIdentifier)) {
        wanted.push_back({std::string(douyinBundleIdentifier), "Douyin",
                          [this](std::string_view url) { return isDouyinPageURL(url, hosts_); }});
    }
    for (const auto& other : others_) {
        if (!listed(other.bundleIdentifier)) wanted.push_back(other);
    }
    if (!tree_.isTrusted()) return applications;
    if (!wanted.empty() && accessibilityWanted_ && accessibilityWanted_())
        tree_.enable({}, douyinListingTimeout);
    // Read after the switch was turned on: a browser that still has not registered then is one
    // that looked for it only as it started.
    const auto registered = tree_.applicationProcesses(douyinListingTimeout);
    for (auto& application : applications) {
        application.accessibilityRegistered =
            std::ranges::find(registered, application.processIdentifier) != registered.end();
    }
    if (wanted.empty()) return applications;
    const auto pages = tree_.shownPages(douyinListingTimeout);
    for (const auto& player : wanted) {
        for (const auto& page : pages) {
            if (!player.isPage(page.url)) continue;
            platform::RunningApplication found{.processIdentifier = page.processIdentifier,
                                               .bundleIdentifier = player.bundleIdentifier,
                                               .localizedName = player.localizedName};
            // The browser's own start: a relaunch of the browser is a relaunch of the player.
            found.launchDate = processStart_(page.processIdentifier);
            if (!found.launchDate) continue;
            found.accessibilityRegistered = true;
            // Listed as the player in place of the browser's own entry: one source per player.
            std::erase_if(applications, [&](const platform::RunningApplication& application) {
                return application.processIdentifier == found.processIdentifier &&
                       !std::ranges::any_of(wanted, [&](const WebPlayer& web) {
                           return web.bundleIdentifier == application.bundleIdentifier;
                       });
            });
            applications.push_back(std::move(found));
            break;
        }
    }
    return applications;
}

}  // namespace orvanta
