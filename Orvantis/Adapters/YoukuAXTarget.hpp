#pragma once

#include <cstdint>
#include <optional>

#include "Platform/DesktopApplications.hpp"

namespace orvanta {

// One run of the video player's process.
struct YoukuAXTarget {
    std::int32_t pid = 0;
    double launchedAt = 0;  // wall-clock seconds since 1970

    // A running player with a launch date; none for anything else.
    static std::optional<YoukuAXTarget> fromApplication(const platform::RunningApplication& application);
    // The same run still goes on: a quit, or a new process under the same identifier, is not.
    bool isCurrent(const platform::DesktopApplications& applications) const;
    platform::RunningApplication application() const;

    bool operator==(const YoukuAXTarget&) const = default;
};

}  // namespace orvanta
