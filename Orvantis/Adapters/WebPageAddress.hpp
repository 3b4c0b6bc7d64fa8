#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// The parts of a page's address that decide whose page it is.
struct WebPageAddress {
    std::string scheme;
    std::string host;  // lower case
    std::optional<std::string> port;
    std::string path;  // without query and fragment
    bool hasUser = false;

    static std::optional<WebPageAddress> parse(std::string_view url);

    // On one of `hosts`, over https on its own port; or, only when a stand-in is allowed, plain
    // http on a loopback host and any port.
    bool isOnHosts(const std::vector<std::string>& hosts, bool allowLoopbackStandIn) const;
};

}  // namespace orvanta
