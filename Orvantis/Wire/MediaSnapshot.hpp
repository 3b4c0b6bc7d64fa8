#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Base/Json.hpp"
#include "Base/Uuid.hpp"
#include "Orvantis/Wire/MediaDelivery.hpp"
#include "Orvantis/Wire/MediaSource.hpp"

namespace orvanta {

// The media sources offered to the phone, the current target and how far the last control got.
struct MediaSnapshot {
    base::Uuid selectionID{};  // of the request this snapshot answers
    std::vector<MediaSource> sources{};
    std::optional<std::string> selectedSourceID{};
    std::optional<MediaDelivery> delivery{};
    std::optional<bool> supportsBrowserTabs{};

    static base::JsonResult<MediaSnapshot> fromJson(const base::Json& json);
    base::Json toJson() const;

    // The source named by selectedSourceID, carrying the icon of its player when it has none of
    // its own; the snapshot is not changed.
    std::optional<MediaSource> selectedSource() const;
    // The source's own icon, else that of the first source of the same player that has one.
    std::optional<std::string> iconData(const MediaSource& source) const;
};

}  // namespace orvanta
