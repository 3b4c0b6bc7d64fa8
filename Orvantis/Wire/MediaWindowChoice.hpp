#pragma once

#include <optional>
#include <string>

#include "Base/Json.hpp"
#include "Base/Uuid.hpp"

namespace orvanta {

// One player window offered to the phone for a window-focus request.
struct MediaWindowChoice {
    base::Uuid id{};
    std::optional<std::string> title{};
    bool isMinimized = false;

    static base::JsonResult<MediaWindowChoice> fromJson(const base::Json& json);
    base::Json toJson() const;

    bool operator==(const MediaWindowChoice&) const = default;
};

}  // namespace orvanta
