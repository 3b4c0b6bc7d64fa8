#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>

#include "Base/Log.hpp"
#include "Orvantis/Instance/OrvantaInstanceAdmission.hpp"
#include "Orvantis/Instance/OrvantaRunningInstance.hpp"

namespace orvanta {

// Keeps a second copy of the application from running for the same user. An exclusive advisory
// lock on a file decides first, so that of copies racing at launch exactly one goes on; the list of
// running copies then catches one that holds the lock on a file deleted or replaced since. The
// kernel drops the lock with the process, so a crashed copy never blocks the next launch. Main
// loop only, during launch and termination.
class OrvantaInstanceCoordinator {
public:
    using EnvironmentMap = std::map<std::string, std::string>;

    OrvantaInstanceCoordinator(std::optional<std::string> bundleIdentifier, EnvironmentMap environment,
                               std::filesystem::path lockFileURL, RunningInstancesProvider runningInstances,
                               std::int32_t currentProcessIdentifier);
    ~OrvantaInstanceCoordinator();
    OrvantaInstanceCoordinator(const OrvantaInstanceCoordinator&) = delete;
    OrvantaInstanceCoordinator& operator=(const OrvantaInstanceCoordinator&) = delete;

    // "<identifier>.lock" in the application's folder below `applicationSupport`.
    static std::filesystem::path defaultLockFileURL(const std::optional<std::string>& bundleIdentifier,
                                                    const std::filesystem::path& applicationSupport);
    // This process's environment, as the application passes it.
    static EnvironmentMap processEnvironment();
    // The variables a test host sets, whatever their value.
    static bool isXCTestHost(const EnvironmentMap& environment);

    OrvantaInstanceAdmission admit();
    std::optional<OrvantaRunningInstance> findOtherInstance() const;
    OrvantaInstanceAdmission acquireLock();
    void releaseLock();

    bool holdsLock() const { return lockFileDescriptor_ >= 0; }
    const std::filesystem::path& lockFileURL() const { return lockFileURL_; }
    // Why the last `lockUnavailable` verdict was given, for the message to the user.
    std::error_code lockError() const { return lockError_; }

private:
    OrvantaInstanceAdmission takeLock();
    std::optional<OrvantaRunningInstance> findLockHolder() const;
    void logAdmitted() const;
    void activateOtherInstance() const;

    std::optional<std::string> bundleIdentifier_;
    EnvironmentMap environment_;
    std::filesystem::path lockFileURL_;
    RunningInstancesProvider runningInstances_;
    std::int32_t currentProcessIdentifier_;
    base::Logger logger_{"org.velmark.orvanta", "instance"};
    int lockFileDescriptor_ = -1;
    std::error_code lockError_;
};

}  // namespace orvanta
