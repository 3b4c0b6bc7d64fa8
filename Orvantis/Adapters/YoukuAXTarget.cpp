/*
 * Converts between a desktop application record and a target that pins one run of the player by
 * process id and launch date, and asks the desktop whether that run still lives.
 */
#include "Orvantis/Adapters/YoukuAXTarget.hpp"

#include "Orvantis/Adapters/YoukuAccessibilityClient.hpp"

namespace orvanta {

std::optional<YoukuAXTarget> YoukuAXTarget::fromApplication(const platform::RunningApplication& application) {
    // Without a launch date, a reused process id could not be told from the original run.
    if (application.bundleIdentifier != youkuBundleIdentifier || !application.launchDate) return std::nullopt;
    return YoukuAXTarget{application.processIdentifier, *application.launchDate};
}

platform::RunningApplication YoukuAXTarget::application() const {
    return platform::RunningApplication{.processIdentifier = pid,
                                        .bundleIdentifier = std::string(youkuBundleIdentifier),
                                        .launchDate = launchedAt};
}

bool YoukuAXTarget::isCurrent(const platform::DesktopApplications& applications) const {
    return !applications.isTerminated(application());
}

}  // namespace orvanta
