#pragma once

#include <string>

#include "Base/Json.hpp"
#include "Orvantis/Wire/MediaStatusRequest.hpp"

namespace orvanta {

struct MediaSeekRequest {
    MediaStatusRequest context{};
    std::string sourceID{};
    double offsetSeconds = 0;  // relative; which offsets are acceptable is the seek route's call

    static base::JsonResult<MediaSeekRequest> fromJson(const base::Json& json);
    base::Json toJson() const;

    bool operator==(const MediaSeekRequest&) const = default;
};

}  // namespace orvanta
