#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Base/Json.hpp"
#include "Orvantis/Wire/KeepAwakeControlState.hpp"

namespace orvanta {

// Keep-awake as every keep-awake reply reports it to the phone.
struct KeepAwakeControlSnapshot {
    std::int64_t version = 1;
    bool remoteControlEnabled = false;
    bool enabled = false;
    bool lidClosed = false;
    bool automaticallyEnable = false;
    KeepAwakeControlState state = KeepAwakeControlState::off;
    KeepAwakeControlState lidState = KeepAwakeControlState::off;
    bool busy = false;
    std::optional<std::string> failure{};
    std::optional<std::string> lidFailure{};

    // The version is not checked on reading.
    static base::JsonResult<KeepAwakeControlSnapshot> fromJson(const base::Json& json);
    base::Json toJson() const;

    bool operator==(const KeepAwakeControlSnapshot&) const = default;
};

}  // namespace orvanta
