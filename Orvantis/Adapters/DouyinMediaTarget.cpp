/*
 * Ties an operation to one run of the player by pairing the pid with the launch date, and later
 * rebuilds an application record from that pair to ask whether the run has ended.
 */
#include "Orvantis/Adapters/DouyinMediaTarget.hpp"

#include "Orvantis/Adapters/DouyinAXIssue.hpp"

namespace orvanta {

std::optional<DouyinMediaTarget> DouyinMediaTarget::fromApplication(
    const platform::RunningApplication& application) {
    // Without a launch date, a reused pid could not be told from the original run.
    if (application.bundleIdentifier != douyinBundleIdentifier || !application.launchDate)
        return std::nullopt;
    return DouyinMediaTarget{application.processIdentifier, *application.launchDate};
}

bool DouyinMediaTarget::isCurrent(const platform::DesktopApplications& applications) const {
    const platform::RunningApplication application{.processIdentifier = pid,
                                                   .bundleIdentifier = std::string(douyinBundleIdentifier),
                                                   .launchDate = launchedAt};
    return !applications.isTerminated(application);
}

}  // namespace orvanta
