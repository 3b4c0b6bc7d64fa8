#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/DesktopApplications.hpp"

namespace orvanta {

// One run of a player's process, for the player named by `bundleIdentifier`: the process and the
// launch date the system reports for it. Each player has a type of its own, so that one player's
// run is never handed to another's adapter.
template <const std::string_view& bundleIdentifier>
struct MediaProcessTarget {
    std::int32_t pid = 0;
    double launchedAt = 0;  // wall-clock seconds since 1970

    // A running player with a launch date; none for anything else.
    static std::optional<MediaProcessTarget> fromApplication(
        const platform::RunningApplication& application) {
        if (application.bundleIdentifier != bundleIdentifier || !application.launchDate) return std::nullopt;
        return MediaProcessTarget{application.processIdentifier, *application.launchDate};
    }

    platform::RunningApplication application() const {
        return {.processIdentifier = pid,
                .bundleIdentifier = std::string(bundleIdentifier),
                .launchDate = launchedAt};
    }

    // The same run still goes on: a quit, or a new process under the same identifier, is not.
    bool isCurrent(const platform::DesktopApplications& applications) const {
        return !applications.isTerminated(application());
    }

    bool operator==(const MediaProcessTarget&) const = default;
};

}  // namespace orvanta
