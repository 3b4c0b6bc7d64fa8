#include "Platform/Simulated/SimulatedRunningApplications.hpp"

namespace platform {

void SimulatedRunningApplications::add(std::int32_t processIdentifier, bool exited) {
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
    return found == exited_.end() || found->second;
}

}  // namespace platform
