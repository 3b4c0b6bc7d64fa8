#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Base/Json.hpp"
#include "Sentrel/KeepAwakeFailure.hpp"

namespace sentrel {

// The answer to every call of the daemon, as both sides code it.
struct KeepAwakeReply {
    static constexpr std::int64_t currentVersion = 1;

    std::int64_t version = currentVersion;
    bool active = false;
    bool recoveryRequired = false;
    bool occupied = false;
    std::optional<KeepAwakeFailure> failure;
    std::optional<std::string> helperBuild;

    bool operator==(const KeepAwakeReply&) const = default;

    base::Json toJson() const;
    static base::JsonResult<KeepAwakeReply> fromJson(const base::Json& json);

    // Compact JSON text; empty when it cannot be encoded (the client treats that as unreadable).
    std::string encode() const;
    static base::JsonResult<KeepAwakeReply> decode(std::string_view text);

    // A reply for a call that never reached the lease engine.
    static KeepAwakeReply refused(KeepAwakeFailure failure);
};

}  // namespace sentrel
