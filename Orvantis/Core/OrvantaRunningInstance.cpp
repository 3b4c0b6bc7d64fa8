/*
 * Adapts the platform's list of running applications to a provider of instances, each carrying its
 * process identifier and three calls bound to it.
 */
#include "Orvantis/Core/OrvantaRunningInstance.hpp"

namespace orvanta {

RunningInstancesProvider runningInstancesFrom(std::shared_ptr<platform::RunningApplications> applications) {
    // The argument is ignored, and the list is built anew on each call. Every callback shares
    // ownership of applications, so an instance stays usable after the provider is gone.
    return [applications = std::move(applications)](const std::string&) {
        std::vector<OrvantaRunningInstance> instances;
        for (const auto processIdentifier : applications->instancesOfThisApplication()) {
            instances.push_back(OrvantaRunningInstance{
                processIdentifier,
                [applications, processIdentifier] { return applications->hasExited(processIdentifier); },
                [applications, processIdentifier] { applications->activate(processIdentifier); },
                [applications, processIdentifier](const std::filesystem::path& lockFile) {
                    return applications->holdsLock(processIdentifier, lockFile);
                }});
        }
        return instances;
    };
}

}  // namespace orvanta
