/*
 * Keeps the process list in the order of adding, with exit flags and lock answers held apart by
 * identifier. Marking a process as exited leaves it in the list, so callers must ask hasExited as
 * well.
 */
#include "Platform/Simulated/SimulatedRunningApplications.hpp"

namespace platform {

void SimulatedRunningApplications::add(std::int32_t processIdentifier, bool exited) {
    // Adding 7 twice lists it once; the second call only updates its flag.
    if (!exited_.contains(processIdentifier)) order_.push_back(processIdentifier);
    exited_[processIdentifier] = exited;
}

void SimulatedRunningApplications::setExited(std::int32_t processIdentifier, bool exited) {
    exited_[processIdentifier] = exited;
}

std::vector<std::int32_t> SimulatedRunningApplications::instancesOfThisApplication() const {
    return order_;
}

bool SimulatedRunningApplications::hasExited(std::int32_t processIdentifier) const {
    const auto found = exited_.find(processIdentifier);
    // An identifier with no entry counts as exited.
    return found == exited_.end() || found->second;
}

std::optional<bool> SimulatedRunningApplications::holdsLock(std::int32_t processIdentifier,
                                                            const std::filesystem::path&) const {
    const auto found = lockHolders_.find(processIdentifier);
    if (found == lockHolders_.end()) return std::nullopt;
    return found->second;
}

}  // namespace platform
