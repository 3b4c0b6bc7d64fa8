#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Orvantis/Adapters/TencentPageService.hpp"

namespace orvanta {

// Sends one page-service request and hands back the reply body of a 200 answer from the very
// address asked (no redirect followed, at most 4 MiB); none for every failure. The completion is
// called once, on the main loop.
class TencentPageFetching {
public:
    virtual ~TencentPageFetching() = default;
    virtual void fetch(const TencentPageRequest& request,
                       std::function<void(std::optional<std::string>)> completion) = 0;
    // The same exchange, with the reply read as a page of show `cid`. This one reads it where the
    // body arrives; a fetcher that talks to the network reads it off the main loop instead.
    virtual void fetchPage(const TencentPageRequest& request, const TencentPageServiceOrigins& origins,
                           const std::string& cid,
                           std::function<void(std::optional<TencentEpisodePage>)> completion) {
        fetch(request, [origins, cid, completion = std::move(completion)](std::optional<std::string> body) {
            completion(body ? parseTencentEpisodePage(origins, *body, cid) : std::nullopt);
        });
    }
};

}  // namespace orvanta
