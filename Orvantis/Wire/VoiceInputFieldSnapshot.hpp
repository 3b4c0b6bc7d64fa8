#pragma once

#include <string>

#include "Base/Json.hpp"
#include "Base/Uuid.hpp"

namespace orvanta {

// The whole text of the focused field as voice input read it.
struct VoiceInputFieldSnapshot {
    base::Uuid snapshotID{};
    std::string text{};

    static base::JsonResult<VoiceInputFieldSnapshot> fromJson(const base::Json& json);
    base::Json toJson() const;

    bool operator==(const VoiceInputFieldSnapshot&) const = default;
};

}  // namespace orvanta
