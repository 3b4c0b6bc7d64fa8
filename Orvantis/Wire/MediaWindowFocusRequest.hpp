#pragma once

#include <optional>
#include <string>

#include "Base/Json.hpp"
#include "Base/Uuid.hpp"
#include "Orvantis/Wire/MediaStatusRequest.hpp"

namespace orvanta {

// Raise a player's window, or ask which of its windows to raise.
struct MediaWindowFocusRequest {
    MediaStatusRequest context{};
    std::string sourceID{};
    std::optional<bool> acceptsWindowChoices{};
    std::optional<base::Uuid> windowID{};

    static base::JsonResult<MediaWindowFocusRequest> fromJson(const base::Json& json);
    base::Json toJson() const;

    // A target source is named, the selection does not name a browser tab, and a chosen window
    // comes only from a phone that can be offered window choices.
    bool isValid() const;

    bool operator==(const MediaWindowFocusRequest&) const = default;
};

}  // namespace orvanta
