#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Orvantis/Adapters/DouyinWebApplications.hpp"
#include "Orvantis/Adapters/YoukuAccessibilityNavigator.hpp"

namespace orvanta {

// Where the video player's pages are found in a browser, and the host its episode links name: the
// player's own web hosts, or those a setting names so that a stand-in page on this computer can
// take the player's place.
struct YoukuWebSettings {
    std::vector<std::string> hosts{"v.youku.com", "www.youku.com"};
    // Only when the hosts come from a setting: plain http on a loopback host and any port.
    bool allowLoopbackStandIn = false;
    std::string videoHost = std::string(youkuDefaultVideoHost);

    // From the settings' values: the page hosts as a comma-separated list, and the episode links'
    // host. An absent or empty value keeps the player's own.
    static YoukuWebSettings fromSettings(const std::optional<std::string>& pageHosts,
                                         const std::optional<std::string>& videoHost);

    // The player as the running applications list it while a browser window shows its page.
    DouyinWebApplications::WebPlayer webPlayer() const;
};

}  // namespace orvanta
