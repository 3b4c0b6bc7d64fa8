#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Orvantis/Adapters/TencentEpisodePage.hpp"

namespace orvanta {

// Where the video service's page endpoint and web site live: "https://host", no trailing slash.
// Settings, so that tests point them at a local server.
struct TencentPageServiceOrigins {
    std::string pageServiceOrigin{};
    std::string webOrigin{};
};

// One page-service request, ready to be sent as an HTTPS POST.
struct TencentPageRequest {
    std::string url{};
    std::vector<std::pair<std::string, std::string>> headers{};
    std::string body{};
    double timeout = 4.0;
};

inline constexpr std::size_t tencentPageReplyLimit = 4'194'304;

// The request for a show's first page (no context) or for the further page a context names;
// none when the context is not a sound one for the show.
std::optional<TencentPageRequest> makeTencentPageRequest(const TencentPageServiceOrigins& origins,
                                                         std::string_view cid, std::string_view vid,
                                                         const std::optional<std::string>& context);

// A further page's context: at most 8192 bytes, no control characters, a query with exactly one
// "cid" item equal to the show's id, and no "#".
bool isValidTencentPageContext(const TencentPageServiceOrigins& origins, std::string_view context,
                               std::string_view cid);

// The page a reply body describes; none when it is unusable or lists no acceptable episode.
std::optional<TencentEpisodePage> parseTencentEpisodePage(const TencentPageServiceOrigins& origins,
                                                          std::string_view body, std::string_view cid);

// Some byte lies outside "A"-"Z", "a"-"z" and "0"-"9".
bool containsNonAlphanumericASCII(std::string_view text);

}  // namespace orvanta
