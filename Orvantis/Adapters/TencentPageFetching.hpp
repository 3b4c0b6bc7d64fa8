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
};

}  // namespace orvanta
