/*
 * Extends an inner application listing with processes found through their windows or the
 * accessibility service. Process ids from both sources are merged, then each one not yet listed is
 * given a start time and a desktop entry, and is dropped if either is missing. The start time is
 * stored as the launch date, by which isTerminated later recognises the same process.
 */
#include "Platform/Linux/WindowedDesktopApplications.hpp"

#include <algorithm>

namespace platform {
namespace {

// The accessibility service is asked with this time-out per question; the bus answers them,
// not the applications, so a hung application costs nothing here.
constexpr double windowedListingTimeout = 0.25;

}  // namespace

std::vector<RunningApplication> WindowedDesktopApplications::runningApplications() const {
    auto applications = inner_.runningApplications();
    // A window system that cannot tell its clients counts as having none, so the other sources
    // still contribute.
    std::vector<std::int32_t> processes = windows_.clientProcesses().value_or(std::vector<std::int32_t>{});
    if (tree_.isTrusted()) {
        for (const auto process : tree_.applicationProcesses(windowedListingTimeout)) {
            if (std::ranges::find(processes, process) == processes.end()) processes.push_back(process);
        }
    }
    for (const auto process : processes) {
        // The search includes entries appended by earlier rounds, so a process id repeated in the
        // window list is added once.
        const bool listed =
            std::ranges::any_of(applications, [process](const RunningApplication& application) {
                return application.processIdentifier == process;
            });
        if (listed || process <= 0) continue;
        const auto start = processStart_(process);
        if (!start) continue;
        const auto entry = entries_.entryOf(process, *start);
        if (!entry) continue;
        applications.push_back(RunningApplication{
            .processIdentifier = process,
            .bundleIdentifier = entry->identifier,
            .localizedName = entry->name.value_or(entry->identifier),
            .launchDate = start,
            .bundleLocation = entry->file,
        });
    }
    return applications;
}

bool WindowedDesktopApplications::isTerminated(const RunningApplication& application) const {
    const auto start = processStart_(application.processIdentifier);
    // The times are compared exactly, so processStart_ must give the same value for a process at
    // every call.
    return !start || start != application.launchDate;
}

}  // namespace platform
