#pragma once

#include <sys/types.h>

#include <filesystem>

#include "Platform/RunningApplications.hpp"

namespace platform {

// Finds the other copies by walking the process table: a copy is a process of the same user whose
// executable is this process's executable, also when that file has since been replaced by an
// update. There is no desktop-neutral way to raise another program's windows, so activation
// only leaves a log line.
class ProcRunningApplications final : public RunningApplications {
public:
    // The default reads this process's own executable and user.
    ProcRunningApplications();
    ProcRunningApplications(std::filesystem::path procRoot, std::filesystem::path executable, uid_t user);

    std::vector<std::int32_t> instancesOfThisApplication() const override;
    bool hasExited(std::int32_t processIdentifier) const override;
    void activate(std::int32_t processIdentifier) override;
    // Looks through the copy's open files for one at `path` that carries an flock lock.
    std::optional<bool> holdsLock(std::int32_t processIdentifier,
                                  const std::filesystem::path& path) const override;

private:
    std::filesystem::path procRoot_;
    std::filesystem::path executable_;
    uid_t user_;
};

}  // namespace platform
