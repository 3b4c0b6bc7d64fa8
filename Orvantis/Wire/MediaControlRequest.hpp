/*
 * Describes a control request: the shared status context, the target source and the action to
 * perform there. The .cpp holds the JSON conversion.
 */
#pragma once

#include <optional>
#include <string>

#include "Base/Json.hpp"
#include "Orvantis/Wire/MediaAction.hpp"
#include "Orvantis/Wire/MediaCompatibilityPreference.hpp"
#include "Orvantis/Wire/MediaStatusRequest.hpp"

namespace orvanta {

struct MediaControlRequest {
    MediaStatusRequest context{};
    std::string sourceID{};
    MediaAction action = MediaAction::toggle;
    // Empty means no compatibility preference came with the request, which differs from one
    // holding default values.
    std::optional<MediaCompatibilityPreference> validation{};

    static base::JsonResult<MediaControlRequest> fromJson(const base::Json& json);
    base::Json toJson() const;

    bool operator==(const MediaControlRequest&) const = default;
};

}  // namespace orvanta
