/*
 * Cuts a URL at its delimiters, without decoding anything, and tests the outcome against a list of
 * hosts, which must be written in lower case to match.
 */
#include "Orvantis/Adapters/WebPageAddress.hpp"

#include <algorithm>
#include <cctype>

namespace orvanta {

std::optional<WebPageAddress> WebPageAddress::parse(std::string_view url) {
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return std::nullopt;
    WebPageAddress address;
    address.scheme = std::string(url.substr(0, schemeEnd));
    auto rest = url.substr(schemeEnd + 3);
    const auto authorityEnd = rest.find_first_of("/?#");
    auto authority = rest.substr(0, authorityEnd);
    auto path = authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);
    address.path = std::string(path.substr(0, path.find_first_of("?#")));
    // The user part is cut off so that it is not taken for the host: good@other gives the host
    // other, and the flag makes isOnHosts refuse it.
    if (const auto at = authority.find('@'); at != std::string_view::npos) {
        address.hasUser = true;
        authority = authority.substr(at + 1);
    }
    auto host = authority;
    const auto colon = authority.rfind(':');
    // A colon inside brackets belongs to an IPv6 host: [::1] has no port, while [::1]:8080 gives
    // host [::1] and port 8080.
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        host = authority.substr(0, colon);
        address.port = std::string(authority.substr(colon + 1));
    }
    address.host = std::string(host);
    for (auto& c : address.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return address;
}

bool WebPageAddress::isOnHosts(const std::vector<std::string>& hosts, bool allowLoopbackStandIn) const {
    if (hasUser || std::ranges::find(hosts, host) == hosts.end()) return false;
    const bool loopback = host == "localhost" || host == "[::1]" || host.starts_with("127.");
    // The host must still be listed; allowing loopback only lifts the demand for https and port
    // 443.
    if (allowLoopbackStandIn && loopback && scheme == "http") return true;
    return scheme == "https" && (!port || *port == "443");
}

}  // namespace orvanta
