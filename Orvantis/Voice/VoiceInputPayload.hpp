#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "Base/Uuid.hpp"
#include "Orvantis/Voice/VoiceInputIssue.hpp"

namespace orvanta {

// The JSON text a voice input command carries as its value.
struct VoiceInputPayload {
    static constexpr std::size_t maximumBytes = 65536;
    static constexpr std::int64_t maximumRevision = 2147483647;

    base::Uuid sessionID{};
    std::int64_t revision = 0;
    std::string text{};
    std::optional<base::Uuid> commitID{};
    bool liveOutput = false;
    std::optional<base::Uuid> snapshotID{};

    // Any failure, a JSON one included, is `invalidPayload`. Keys it does not know are ignored.
    static std::expected<VoiceInputPayload, VoiceInputIssue> decode(std::string_view json);
};

}  // namespace orvanta
