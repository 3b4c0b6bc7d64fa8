#pragma once

#include <string>

#include "Base/Json.hpp"
#include "Orvantis/Wire/MediaValidationRoute.hpp"

namespace orvanta {

// The phone's answer to a source's compatibility offer.
struct MediaCompatibilityPreference {
    std::string compatibilityKey{};
    MediaValidationRoute route = MediaValidationRoute::background;

    static base::JsonResult<MediaCompatibilityPreference> fromJson(const base::Json& json);
    base::Json toJson() const;

    bool operator==(const MediaCompatibilityPreference&) const = default;
};

}  // namespace orvanta
