#include "Orvantis/Adapters/YoukuWebSettings.hpp"

#include <sstream>

#include "Orvantis/Adapters/WebPageAddress.hpp"
#include "Orvantis/Adapters/YoukuAccessibilityClient.hpp"

namespace orvanta {

YoukuWebSettings YoukuWebSettings::fromSettings(const std::optional<std::string>& pageHosts,
                                                const std::optional<std::string>& videoHost) {
    YoukuWebSettings settings;
    if (videoHost && !videoHost->empty()) settings.videoHost = *videoHost;
    if (pageHosts && !pageHosts->empty()) {
        settings.hosts.clear();
        std::string host;
        // Empty pieces are dropped, so "a,,b" gives two hosts, but spaces around a comma stay in
        // the name.
        for (std::istringstream list(*pageHosts); std::getline(list, host, ',');) {
            if (!host.empty()) settings.hosts.push_back(host);
        }
        settings.allowLoopbackStandIn = true;
    }
    return settings;
}

DouyinWebApplications::WebPlayer YoukuWebSettings::webPlayer() const {
    return {
        .bundleIdentifier = std::string(youkuBundleIdentifier),
        .localizedName = "优酷",
        .isPage =
            [hosts = hosts, standIn = allowLoopbackStandIn](std::string_view url) {
                // The test works on its own copies of the hosts and flag, so it can outlive these
                // settings.
                const auto address = WebPageAddress::parse(url);
                return address && address->isOnHosts(hosts, standIn);
            },
    };
}

}  // namespace orvanta
