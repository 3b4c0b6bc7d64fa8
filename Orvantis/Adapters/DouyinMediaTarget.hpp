#pragma once

#include <cstdint>
#include <optional>

#include "Platform/DesktopApplications.hpp"

namespace orvanta {

// The one process of the short-video player that an operation works on.
struct DouyinMediaTarget {
    std::int32_t pid = 0;
    double launchedAt = 0;  // wall-clock seconds since 1970

    // A running player with a launch date; none for anything else.
    static std::optional<DouyinMediaTarget> fromApplication(const platform::RunningApplication& application);
    // The same process still runs: a quit, or a new process under the same identifier, is not.
    bool isCurrent(const platform::DesktopApplications& applications) const;

    bool operator==(const DouyinMediaTarget&) const = default;
};

}  // namespace orvanta
