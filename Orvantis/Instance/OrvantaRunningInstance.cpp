/*
 * Adapts the platform's process list to the instance records used by the single-instance check.
 * Each call of the returned provider lists the copies afresh, and each record carries callbacks
 * bound to one process identifier.
 */
#include "Orvantis/Instance/OrvantaRunningInstance.hpp"

namespace orvanta {

RunningInstancesProvider runningInstancesFrom(std::shared_ptr<platform::RunningApplications> applications,
                                              std::function<void()> activateRunningCopy) {
    // The string argument is ignored. The callbacks share ownership of the platform object, so a
    // record stays usable after the provider is gone.
    return [applications = std::move(applications),
            activateRunningCopy = std::move(activateRunningCopy)](const std::string&) {
        std::vector<OrvantaRunningInstance> instances;
        for (const auto processIdentifier : applications->instancesOfThisApplication()) {
            instances.push_back(OrvantaRunningInstance{
                processIdentifier,
                [applications, processIdentifier] { return applications->hasExited(processIdentifier); },
                [applications, processIdentifier, activateRunningCopy] {
                    // The supplied function takes no process identifier, so it is the same request
                    // whichever record is activated.
                    if (activateRunningCopy) {
                        activateRunningCopy();
                    } else {
                        applications->activate(processIdentifier);
                    }
                },
                [applications, processIdentifier](const std::filesystem::path& lockFile) {
                    return applications->holdsLock(processIdentifier, lockFile);
                }});
        }
        return instances;
    };
}

}  // namespace orvanta
