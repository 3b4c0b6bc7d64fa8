#pragma once

#include <optional>

#include "Base/Json.hpp"
#include "Base/Uuid.hpp"
#include "Orvantis/Wire/MediaSelection.hpp"

namespace orvanta {

// The context of every media request, and alone the value of a status query.
struct MediaStatusRequest {
    MediaSelection selection{};
    base::Uuid selectionID{};
    std::optional<bool> supportsBrowserTabs{};

    static base::JsonResult<MediaStatusRequest> fromJson(const base::Json& json);
    base::Json toJson() const;

    bool operator==(const MediaStatusRequest&) const = default;
};

}  // namespace orvanta
