#pragma once

#include <optional>
#include <string>

#include "Base/Json.hpp"
#include "Orvantis/Wire/MediaCompatibilityPreference.hpp"

namespace orvanta {

// What the phone currently has selected.
struct MediaSelection {
    std::optional<std::string> bundleIdentifier{};
    // Required on the wire and part of equality, though no route reads it.
    bool allowYoukuForeground = false;
    std::optional<MediaCompatibilityPreference> youkuCompatibility{};
    std::optional<std::string> sourceID{};

    static base::JsonResult<MediaSelection> fromJson(const base::Json& json);
    base::Json toJson() const;

    bool operator==(const MediaSelection&) const = default;
};

}  // namespace orvanta
