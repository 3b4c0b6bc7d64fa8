#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Base/Json.hpp"

namespace sentrel {

// The journal's body: the sleep setting as it was before the daemon first disabled sleep.
struct KeepAwakeRecoveryRecord {
    static constexpr std::int64_t currentVersion = 1;

    std::int64_t version = currentVersion;
    bool originalSleepDisabled = false;

    bool operator==(const KeepAwakeRecoveryRecord&) const = default;

    base::Json toJson() const;
    // Any version decodes here; the journal reader is the one that refuses a foreign version.
    static base::JsonResult<KeepAwakeRecoveryRecord> fromJson(const base::Json& json);
    base::JsonResult<std::string> encode() const;
    static base::JsonResult<KeepAwakeRecoveryRecord> decode(std::string_view text);
};

}  // namespace sentrel
